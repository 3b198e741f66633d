#pragma once
// What the receiver makes of one datagram, apart from any socket or thread, so
// tests and the fuzz target can drive every branch directly.

#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/Frames.h"
#include "protocol/Text.h"

namespace ombrel {

// Messages the operator sees.
inline constexpr std::string_view kMsgBindFailed = OMBREL_TEXT("Ombrel", "端口绑定错误，程序将退出!");
inline constexpr std::string_view kMsgNoThread = OMBREL_TEXT("Ombrel", "无法创建工作线程，程序将退出!");
inline constexpr std::string_view kMsgNoSocket = OMBREL_TEXT("Ombrel", "无法打开网络套接字，程序将退出!");
inline constexpr std::string_view kMsgBadChecksum = OMBREL_TEXT("Ombrel", "返回数据校验错误");
inline constexpr std::string_view kMsgIpChanged = OMBREL_TEXT("Ombrel", "修改IP地址成功!");
inline constexpr std::string_view kMsgIpFailed = OMBREL_TEXT("Ombrel", "修改IP地址失败!");
inline constexpr std::string_view kMsgMacChanged = OMBREL_TEXT("Ombrel", "修改MAC地址成功!");
inline constexpr std::string_view kMsgMacFailed = OMBREL_TEXT("Ombrel", "修改MAC地址失败!");

struct Verdict {
  enum class Action {
    kIgnore,        // nothing at all
    kAddReport,     // hand `report` to the table
    kShowReply,     // on `succeeded` clear the table and set the trigger first, then show `message`
    kUnaskedReply,  // a reply from a sender no change request went to: one diagnostic line
  };
  Action action = Action::kIgnore;
  DeviceReport report{};
  bool succeeded = false;
  std::string_view message{};
};

// `datagram` is exactly what was received. `senderWasAsked` tells whether this
// run sent a change request to the sender's address; a reply from anyone else
// could otherwise clear the table or pop up a message at will.
Verdict ClassifyDatagram(std::span<const std::uint8_t> datagram, bool senderWasAsked);

}  // namespace ombrel
