#pragma once
// The channel the dialogs send their change requests through. The application
// installs it once the channel exists; tests install their own.

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "channel/Destination.h"
#include "protocol/Text.h"

namespace ombrel {
class Channel;
class DeviceTable;
}

// What the operator reads when a change request does not go out.
inline constexpr std::string_view kMsgNotOneHost = OMBREL_TEXT("Ombrel", "目标地址不是单个终端的地址，不能发送!");
inline constexpr std::string_view kMsgSubnetBroadcast = OMBREL_TEXT("Ombrel", "目标地址是子网的广播地址，不能发送!");
inline constexpr std::string_view kMsgNoTarget = OMBREL_TEXT("Ombrel", "没有待修改机器的IP地址，不能发送!");
inline constexpr std::string_view kMsgSendFailed = OMBREL_TEXT("Ombrel", "发送失败：%1!");  // %1: the reason
// Several terminals at the target's address: the request would reach any one of them.
inline constexpr std::string_view kMsgSharedNeedsRight = OMBREL_TEXT("Ombrel", "有几台终端使用这个IP地址，修改会被其中不确定的一台收到，没有发送!\n要按MAC地址只发给选中的那一台，请给本程序发送原始数据包的权限：sudo setcap cap_net_raw+ep $(command -v ombrel)，或者用 sudo 运行本程序。");
inline constexpr std::string_view kMsgSharedUnknownMac = OMBREL_TEXT("Ombrel", "有几台终端使用这个IP地址，修改会被其中不确定的一台收到，没有发送!\n请在列表中双击那台终端所在的行（修改MAC地址请右击该行）。");
inline constexpr std::string_view kMsgSameMacTwice =
    OMBREL_TEXT("Ombrel", "有几台终端的IP地址和MAC地址都相同，无法区分，没有发送!");

ombrel::Channel* GetDialogChannel();
void SetDialogChannel(ombrel::Channel* channel);
// The rows heard since the list began, which tell who answers at an address; none while not set.
void SetDialogTable(const ombrel::DeviceTable* table);

// One change request to `address` (network order) port 5044 through the
// installed channel; without a channel the error is that of a send on no socket.
// `meant` is the MAC of the row the dialog was opened from: where several
// terminals answer at the address, the request goes to that MAC alone
// (ChooseRoute), or is refused.
ombrel::SendOutcome SendChangeRequest(std::span<const std::uint8_t> frame, std::uint32_t address,
                                      const std::optional<ombrel::Mac>& meant = std::nullopt);

// The message for a request that did not go out, empty for one that did.
QString UnsentText(const ombrel::SendOutcome& outcome);

// What the message pane says while queries cannot be sent (`error`: the send's code).
QString QueryUnsentText(int error);

// When no request may go to `address`, says why in a message box and answers true.
bool RefuseTarget(std::uint32_t address);

// Sends and, when the request did not go out, says why: a failed send's code
// and a line end on standard output, then a message box over the dialog.
void SendAndReport(std::span<const std::uint8_t> frame, std::uint32_t address,
                   const std::optional<ombrel::Mac>& meant = std::nullopt);
