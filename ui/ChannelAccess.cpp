#include "ui/ChannelAccess.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "channel/Channel.h"
#include "framework/MsgBox.h"
#include "framework/Resources.h"
#include "res/Resource.h"
#include "platform/PacketSend.h"
#include "platform/Socket.h"
#include "table/DeviceTable.h"
#include "ui/ShownText.h"

namespace {

std::atomic<ombrel::Channel*> g_channel{nullptr};
const ombrel::DeviceTable* g_table = nullptr;  // read on the UI thread only

// The reason of a failed send in words.
std::string_view ErrorText(int code) {
  using namespace platform;
  switch (code) {
    case WSAENETUNREACH: return OMBREL_TEXT("Ombrel", "网络不可达");
    case WSAEHOSTUNREACH: return OMBREL_TEXT("Ombrel", "主机不可达");
    case WSAENETDOWN: return OMBREL_TEXT("Ombrel", "网络已断开");
    case WSAEACCES: return OMBREL_TEXT("Ombrel", "没有发送权限");
    case WSAENOBUFS: return OMBREL_TEXT("Ombrel", "系统缓冲区不足");
    case WSAEADDRNOTAVAIL: return OMBREL_TEXT("Ombrel", "本机地址不可用");
    case WSAEMSGSIZE: return OMBREL_TEXT("Ombrel", "数据过长");
    case WSAENOTSOCK: case WSANOTINITIALISED: case WSAEBADF: return OMBREL_TEXT("Ombrel", "通信端口没有打开");
    default: return OMBREL_TEXT("Ombrel", "系统拒绝发送");
  }
}

}  // namespace

ombrel::Channel* GetDialogChannel() { return g_channel.load(); }
void SetDialogChannel(ombrel::Channel* channel) { g_channel.store(channel); }
void SetDialogTable(const ombrel::DeviceTable* table) { g_table = table; }

ombrel::SendOutcome SendChangeRequest(std::span<const std::uint8_t> frame, std::uint32_t address,
                                      const std::optional<ombrel::Mac>& meant) {
  ombrel::Ipv4 bytes;
  platform::AddressToBytes(address, bytes.data());
  // The list's rows tell which MAC repeats; the channel adds those heard there before the list was last emptied.
  std::vector<ombrel::Mac> macs = g_table ? g_table->MacsAt(bytes) : std::vector<ombrel::Mac>{};
  ombrel::Channel* channel = GetDialogChannel();
  for (const ombrel::Mac& heard : channel ? channel->MacsHeardAt(address) : std::vector<ombrel::Mac>{})
    if (std::find(macs.begin(), macs.end(), heard) == macs.end()) macs.push_back(heard);
  const ombrel::Route route = ombrel::ChooseRoute(macs, meant, platform::CanSendToMac());
  if (route.refusal != ombrel::Refusal::kNone) return {route.refusal, 0};
  if (channel && route.way == ombrel::Way::kByMac) return channel->SendChangeRequest(frame, address, *meant);
  if (channel) return channel->SendChangeRequest(frame, address);
  // Refused as the channel refuses, else failed as a send on no socket.
  return ombrel::SendToOneTerminal(platform::INVALID_SOCKET, frame, address, platform::HostToNet16(ombrel::DEVICE_PORT),
                                   ombrel::ArrivalBook{});
}

QString UnsentText(const ombrel::SendOutcome& outcome) {
  switch (outcome.refusal) {
    case ombrel::Refusal::kNotOneHost: return ShownText(kMsgNotOneHost);
    case ombrel::Refusal::kSubnetBroadcast: return ShownText(kMsgSubnetBroadcast);
    case ombrel::Refusal::kSharedNeedsRight: return ShownText(kMsgSharedNeedsRight);
    case ombrel::Refusal::kSharedUnknownMac: return ShownText(kMsgSharedUnknownMac);
    case ombrel::Refusal::kSameMacTwice: return ShownText(kMsgSameMacTwice);
    case ombrel::Refusal::kNone: break;
  }
  if (outcome.error == 0) return {};
  return ShownText(kMsgSendFailed).arg(ShownText(ErrorText(outcome.error)));
}

QString QueryUnsentText(int error) {
  return AfxLoadString(IDS_QUERY_UNSENT).arg(ShownText(ErrorText(error)));
}

bool RefuseTarget(std::uint32_t address) {
  ombrel::SendOutcome outcome;
  outcome.refusal = ombrel::RefusalOf(address, platform::LocalSubnets());
  if (outcome.refusal == ombrel::Refusal::kNone) return false;
  AfxMessageBox(UnsentText(outcome));
  return true;
}

void SendAndReport(std::span<const std::uint8_t> frame, std::uint32_t address,
                   const std::optional<ombrel::Mac>& meant) {
  const ombrel::SendOutcome outcome = SendChangeRequest(frame, address, meant);
  if (outcome.error != 0) {
    std::printf("%d\n", outcome.error);
    std::fflush(stdout);
  }
  if (const QString text = UnsentText(outcome); !text.isEmpty()) AfxMessageBox(text);
}
