/*
 * Sorts one datagram by its command and turns it into a verdict for the receiver, keeping no state
 * between calls; TestFrame must pass before a report is decoded or a reply's result is read.
 */
#include "channel/Dispatch.h"

namespace ombrel {
namespace {

Verdict ReplyVerdict(std::span<const std::uint8_t> datagram, std::string_view success, std::string_view failure) {
  Verdict v;
  v.action = Verdict::Action::kShowReply;
  if (!TestFrame(kReplySize, datagram)) {
    v.message = kMsgBadChecksum;
    return v;
  }
  v.succeeded = ReplySucceeded(datagram);
  v.message = v.succeeded ? success : failure;
  return v;
}

}  // namespace

Verdict ClassifyDatagram(std::span<const std::uint8_t> datagram, bool senderWasAsked) {
  Verdict v;
  switch (CommandOf(datagram)) {
    case cmd::kReport:
      if (TestFrame(kReportSize, datagram)) {
        v.action = Verdict::Action::kAddReport;
        v.report = DecodeReport(datagram);
      }
      return v;
    case cmd::kSetParamsReply:
    case cmd::kSetMacReply:
      // The sender is judged before the frame, so an unasked reply stays a mere diagnostic even
      // when its checksum is wrong.
      if (!senderWasAsked) {
        v.action = Verdict::Action::kUnaskedReply;
        return v;
      }
      return CommandOf(datagram) == cmd::kSetParamsReply ? ReplyVerdict(datagram, kMsgIpChanged, kMsgIpFailed)
                                                         : ReplyVerdict(datagram, kMsgMacChanged, kMsgMacFailed);
    default:
      return v;
  }
}

}  // namespace ombrel
