// The simulated terminals' frame handling on a run of arbitrary datagrams,
// checked against a plain model of what the terminals must do: answer a valid
// query with every report, apply a valid request to the terminal it was sent
// to and reply as the policy says, and leave everything else untouched.
//
// Input: one policy byte and one result byte, then datagrams, each as a
// destination selector byte, a length byte and that many bytes.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/Frames.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tools/ombrel-terminal/TerminalLogic.h"

namespace {

using namespace ombrel;
using namespace ombrel::terminal;

bool SameTerminal(const Terminal& a, const Terminal& b) { return ComposeReport(a) == ComposeReport(b); }

std::vector<std::uint8_t> AllReports(const std::vector<Terminal>& terminals) {
  std::vector<std::uint8_t> out;
  for (const auto& t : terminals) {
    const auto f = ComposeReport(t);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

ReplyPolicy PolicyFrom(std::uint8_t mode, std::uint8_t result) {
  static constexpr ReplyKind kKinds[] = {ReplyKind::Normal, ReplyKind::BadChecksum, ReplyKind::None,
                                         ReplyKind::Twice};
  ReplyPolicy p;
  p.kind = kKinds[mode & 3];
  p.apply = !(mode & 4);
  p.result = (mode & 8) ? result : 1;
  return p;
}

// Applies a valid request to the model as the terminal must; the replies it must send.
std::vector<std::array<std::uint8_t, kReplySize>> Expect(std::vector<Terminal>& model, const ReplyPolicy& p,
                                                         std::span<const std::uint8_t> d, const Ipv4& to) {
  const std::uint16_t command = CommandOf(d);
  const auto it = std::find_if(model.begin(), model.end(), [&](const Terminal& t) { return t.params.address == to; });
  if (it == model.end()) return {};
  if (p.apply && p.result == 1) {
    if (command == cmd::kSetParams) {
      it->params = DecodeSetParams(d);
    } else {
      std::copy_n(d.begin() + off::kNewMac, 6, it->mac.begin());
    }
  }
  auto reply = ComposeReply(static_cast<std::uint16_t>(command + 1), p.result);
  switch (p.kind) {
    case ReplyKind::Normal: return {reply};
    case ReplyKind::Twice: return {reply, reply};
    case ReplyKind::None: return {};
    case ReplyKind::BadChecksum:
      reply[kReplySize - 1] ^= 0x01;
      FUZZ_CHECK(!TestFrame(kReplySize, reply));
      return {reply};
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const ReplyPolicy policy = PolicyFrom(data[0], data[1]);
  std::vector<Terminal> model{DefaultTerminal(), GeneratedTerminal(0), GeneratedTerminal(1)};
  TerminalSet set(model, policy);

  std::span<const std::uint8_t> rest(data + 2, size - 2);
  while (rest.size() >= 2) {
    const std::uint8_t selector = rest[0];
    const std::size_t length = std::min<std::size_t>(rest[1], rest.size() - 2);
    const std::span<const std::uint8_t> bytes = rest.subspan(2, length);
    rest = rest.subspan(2 + length);

    // Mostly a terminal's own address, sometimes one that nobody has.
    const Ipv4 to = selector < 3 * 64 ? model[selector % 3].params.address : Ipv4{198, 18, 9, selector};
    const Outcome out = set.Handle(Datagram{bytes, {198, 18, 1, 1}, DEVICE_PORT, to});

    const std::uint16_t command = CommandOf(bytes);
    if (command == cmd::kQuery && TestFrame(kQuerySize, bytes)) {
      FUZZ_CHECK(out.reports == AllReports(model) && out.replies.empty());
    } else if ((command == cmd::kSetParams && TestFrame(kSetParamsSize, bytes)) ||
               (command == cmd::kSetMac && TestFrame(kSetMacSize, bytes))) {
      const auto replies = Expect(model, policy, bytes, to);
      FUZZ_CHECK(out.reports.empty());
      FUZZ_CHECK(std::vector(out.replies.begin(), out.replies.end()) == replies);
      if (!replies.empty()) FUZZ_CHECK(out.replyFrom == to);
    } else {
      FUZZ_CHECK(out.reports.empty() && out.replies.empty() && !out.note.empty());
    }
    FUZZ_CHECK(set.Terminals().size() == model.size());
    for (std::size_t i = 0; i < model.size(); ++i) FUZZ_CHECK(SameTerminal(set.Terminals()[i], model[i]));

    // The log's hex form reads back to the datagram.
    FUZZ_CHECK(ParseHex(FormatHex(bytes)) == std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  return 0;
}
