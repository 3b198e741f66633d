// One received datagram through the receiver's whole road short of the socket:
// the classification (test, dispatch, decode) and, for a report, the row the
// table builds with its version text. The first input byte says whether this
// run had sent a change request to the sender; the rest is the datagram, as
// much of it as the receive buffer takes.

#include <algorithm>
#include <cstdint>
#include <span>

#include "channel/Dispatch.h"
#include "protocol/Frames.h"
#include "table/DeviceTable.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/RowCheck.h"

namespace {

constexpr std::size_t kReceiveBuffer = 1024;

void CheckReply(std::span<const std::uint8_t> d, const ombrel::Verdict& v) {
  using namespace ombrel;
  const bool ip = CommandOf(d) == cmd::kSetParamsReply;
  if (!TestFrame(kReplySize, d)) {
    FUZZ_CHECK(!v.succeeded && v.message == kMsgBadChecksum);
    return;
  }
  FUZZ_CHECK(v.succeeded == (d[off::kResult] == 1));
  if (v.succeeded)
    FUZZ_CHECK(v.message == (ip ? kMsgIpChanged : kMsgMacChanged));
  else
    FUZZ_CHECK(v.message == (ip ? kMsgIpFailed : kMsgMacFailed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ombrel;
  if (size == 0) return 0;
  const bool asked = data[0] & 1;
  const std::span<const std::uint8_t> d(data + 1, std::min(size - 1, kReceiveBuffer));
  const Verdict v = ClassifyDatagram(d, asked);
  const std::uint16_t command = CommandOf(d);
  const bool reply = command == cmd::kSetParamsReply || command == cmd::kSetMacReply;

  switch (v.action) {
    case Verdict::Action::kAddReport: {
      FUZZ_CHECK(command == cmd::kReport && TestFrame(kReportSize, d));
      const auto bytes = ComposeReport(v.report);
      FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), d.begin()));
      DeviceTable table;
      table.AddReport(v.report);
      fuzz::CheckRow(v.report, table.GetRow(0));
      break;
    }
    case Verdict::Action::kShowReply:
      FUZZ_CHECK(reply && asked);
      CheckReply(d, v);
      break;
    case Verdict::Action::kUnaskedReply:
      FUZZ_CHECK(reply && !asked);
      break;
    case Verdict::Action::kIgnore:
      // Only reports that fail their test, and codes the tool does not act on.
      FUZZ_CHECK(!reply && (command != cmd::kReport || !TestFrame(kReportSize, d)));
      break;
  }
  return 0;
}
