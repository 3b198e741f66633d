#include "ui/ChannelAccess.h"

#include <atomic>
#include <cstdio>

#include "channel/Channel.h"
#include "platform/Socket.h"

namespace {
std::atomic<ombrel::Channel*> g_channel{nullptr};
}

ombrel::Channel* GetDialogChannel() { return g_channel.load(); }
void SetDialogChannel(ombrel::Channel* channel) { g_channel.store(channel); }

int SendChangeRequest(std::span<const std::uint8_t> frame, std::uint32_t address) {
  ombrel::Channel* channel = GetDialogChannel();
  if (!channel) {
    platform::WSASetLastError(platform::WSAENOTSOCK);
    return platform::SOCKET_ERROR;
  }
  return channel->SendChangeRequest(frame, address);
}

void ReportSendError() {
  std::printf("%d\n", platform::WSAGetLastError());
  std::fflush(stdout);
}
