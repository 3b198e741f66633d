#pragma once
// The channel the dialogs send their change requests through. The application
// installs it once the channel exists; tests install their own.

#include <QString>
#include <cstdint>
#include <span>
#include <string_view>

#include "channel/Destination.h"
#include "protocol/Text.h"

namespace ombrel {
class Channel;
}

// What the operator reads when a change request does not go out.
inline constexpr std::string_view kMsgNotOneHost = OMBREL_TEXT("Ombrel", "目标地址不是单个终端的地址，不能发送!");
inline constexpr std::string_view kMsgSubnetBroadcast = OMBREL_TEXT("Ombrel", "目标地址是子网的广播地址，不能发送!");
inline constexpr std::string_view kMsgNoTarget = OMBREL_TEXT("Ombrel", "没有待修改机器的IP地址，不能发送!");
inline constexpr std::string_view kMsgSendFailed = OMBREL_TEXT("Ombrel", "发送失败：%1!");  // %1: the reason

ombrel::Channel* GetDialogChannel();
void SetDialogChannel(ombrel::Channel* channel);

// One change request to `address` (network order) port 5044 through the
// installed channel; without a channel the error is that of a send on no socket.
ombrel::SendOutcome SendChangeRequest(std::span<const std::uint8_t> frame, std::uint32_t address);

// The message for a request that did not go out, empty for one that did.
QString UnsentText(const ombrel::SendOutcome& outcome);

// What the message pane says while queries cannot be sent (`error`: the send's code).
QString QueryUnsentText(int error);

// When no request may go to `address`, says why in a message box and answers true.
bool RefuseTarget(std::uint32_t address);

// Sends and, when the request did not go out, says why: a failed send's code
// and a line end on standard output, then a message box over the dialog.
void SendAndReport(std::span<const std::uint8_t> frame, std::uint32_t address);
