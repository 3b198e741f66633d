#include "channel/Channel.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/AddressedSocket.h"
#include "platform/ReadAhead.h"

namespace ombrel {
namespace {

using namespace platform;

// Long enough that a receive error which repeats at once cannot spin a core,
// short enough that the datagrams behind a one-off error are not held up.
constexpr std::chrono::milliseconds kRepeatedErrorPause{20};
constexpr std::size_t kReceiveBufferSize = 1024;
// While the UI thread takes a report, the receiver moves waiting datagrams from
// the kernel's queue into its own: a few at the start of each wait, while the
// UI thread surely works, until this many wait ahead; in a long wait (a slow
// or blocked UI) as many as come. After finding none it looks again only after
// a pause, so that an idle wait costs no stream of calls.
constexpr std::size_t kAheadPerTurn = 2;
constexpr std::size_t kAheadDepth = 64;
constexpr std::size_t kAheadPerLongTurn = 16;
constexpr std::chrono::microseconds kAheadPause{20};

std::string AddressText(std::uint32_t address) {
  std::uint8_t b[4];
  AddressToBytes(address, b);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

}  // namespace

DiagnosticSink StandardOutputSink() {
  return [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
}

struct Channel::Impl {
  Impl(UiBridge& b, DiagnosticSink o, ChannelSettings s) : bridge(b), out(std::move(o)), settings(s) {}

  UiBridge& bridge;
  DiagnosticSink out;
  const ChannelSettings settings;

  std::mutex lifecycle;  // Open against Stop
  bool stopped = false;
  std::atomic<SOCKET> socket{INVALID_SOCKET};

  ManualResetEvent trigger{true};
  Interrupter interrupt;  // ends the receiver's wait
  StopSignal pause;       // ends the broadcaster's sleep
  WorkerThread broadcaster;
  WorkerThread receiver;

  ArrivalBook arrivals;

  std::mutex askedMutex;
  std::set<std::uint32_t> asked;  // addresses this run sent a change request to
  std::atomic<bool> anyAsked{false};

  void Say(std::string_view text) {
    if (out) out(text);
  }

  bool WasAsked(std::uint32_t address) {
    // Set before the request is sent, so before its reply can be read; a
    // search alone (every report) then takes no lock.
    if (!anyAsked.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(askedMutex);
    return asked.count(address) != 0;
  }

  // Ends whichever workers run, then closes the socket.
  void EndWorkers();
  static void Broadcast(Impl* self);
  static void Receive(Impl* self);
  // False when the receiver must end: the bridge was cancelled by the stop.
  // `meanwhile`: what the receiver does while it waits for the UI thread.
  bool Handle(std::span<const std::uint8_t> datagram, const Endpoint& from, const WaitWork& meanwhile);
};

void Channel::Impl::Broadcast(Impl* self) {
  const auto query = ComposeQuery();
  const std::uint16_t port = HostToNet16(self->settings.port);
  for (;;) {
    if (!self->trigger.Wait()) return;  // abandoned by the stop
    // Reset before the send: a success reply that sets the trigger while the
    // query goes out (its answer can come back before a reset after the send)
    // then asks for the next query instead of being lost with the table emptied.
    self->trigger.Reset();
    if (sendto(self->socket.load(), query.data(), query.size(), kInaddrNone, port) == SOCKET_ERROR)
      self->Say(std::to_string(WSAGetLastError()) + "\n");
    if (!self->pause.SleepFor(self->settings.pause)) return;
  }
}

void Channel::Impl::Receive(Impl* self) {
  std::array<std::uint8_t, kReceiveBufferSize> buffer{};
  int lastError = 0;
  // The kernel's queue is small without privileges; a burst must not overflow
  // it while the receiver waits for the UI thread.
  // The clock is read only while a pause runs: in a burst every look finds a
  // datagram, and the wait is the receiver's own time, which bounds the burst.
  std::optional<std::chrono::steady_clock::time_point> nextLook;
  ReadAhead ahead(self->socket.load());
  const WaitWork readAhead = [&ahead, &nextLook](bool longWait) {
    if (nextLook && std::chrono::steady_clock::now() < *nextLook) return false;
    const std::size_t taken = longWait ? ahead.Fill(kAheadPerLongTurn) : ahead.Fill(kAheadPerTurn, kAheadDepth);
    if (taken > 0) {
      nextLook.reset();
      return true;
    }
    nextLook = std::chrono::steady_clock::now() + kAheadPause;
    return false;
  };
  const std::function<void()> beforeWaiting = [self] { self->bridge.ReceiverWaits(); };
  for (;;) {
    Endpoint from;
    const int n = recvfrom(ahead.Socket(), buffer.data(), buffer.size(), &from, &self->interrupt, &ahead,
                           beforeWaiting);
    if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      buffer.fill(0);  // a datagram too long for it may have filled it
      if (error == WSAEINTR) return;
      self->Say("Error in recvfrom:" + std::to_string(error) + "\n");
      if (error == WSAENOTSOCK || error == WSAEBADF) return;
      // One bad datagram must not end discovery for the rest of the run. An
      // oversize datagram is consumed by its receive, so a run of them is no
      // fault that repeats: pausing there would let any sender hold up the rest.
      if (error == lastError && error != WSAEMSGSIZE && !self->pause.SleepFor(kRepeatedErrorPause)) return;
      lastError = error;
      continue;
    }
    lastError = 0;
    if (n == 0) continue;
    const bool goOn = self->Handle(std::span(buffer.data(), static_cast<std::size_t>(n)), from, readAhead);
    std::fill_n(buffer.begin(), n, 0);  // the rest is still clear
    if (!goOn) return;
  }
}

bool Channel::Impl::Handle(std::span<const std::uint8_t> datagram, const Endpoint& from,
                           const WaitWork& meanwhile) {
  const Verdict v = ClassifyDatagram(datagram, WasAsked(from.address));
  arrivals.Note(from, v.action == Verdict::Action::kAddReport
                          ? std::optional(AddressFromBytes(v.report.params.address.data()))
                          : std::nullopt);
  switch (v.action) {
    case Verdict::Action::kIgnore:
      return true;
    case Verdict::Action::kAddReport:
      return bridge.AddReport(v.report, &meanwhile);
    case Verdict::Action::kUnaskedReply:
      Say("Ignored reply from " + AddressText(from.address) + ": no change request was sent there\n");
      return true;
    case Verdict::Action::kShowReply:
      if (v.succeeded) {
        if (!bridge.Clear(&meanwhile)) return false;
        trigger.Set();
      }
      return bridge.ShowMessage(v.message, &meanwhile);
  }
  return true;
}

Channel::Channel(UiBridge& bridge, DiagnosticSink out, ChannelSettings settings)
    : m_impl(std::make_unique<Impl>(bridge, std::move(out), settings)) {}

Channel::~Channel() { Stop(); }

bool Channel::Open() {
  Impl& m = *m_impl;
  std::string_view failure;
  {
    std::lock_guard lock(m.lifecycle);
    if (m.stopped) return false;
    // A repeated opening must not replace the socket the workers and dialogs use.
    if (m.socket.load() != INVALID_SOCKET) return true;
    if (WSAStartup(0x0202) != 0) {
      m.Say("Error in WSAStartup\n");
      return false;
    }
    const SOCKET s = OpenDatagramSocket();
    if (s == INVALID_SOCKET || SetBroadcast(s, true) == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      // Releasing the library does not end a socket here as it does elsewhere.
      if (s != INVALID_SOCKET) closesocket(s);
      WSACleanup();
      m.Say((s == INVALID_SOCKET ? "Error in socket:" : "Error in setsockopt:") + std::to_string(error) + "\n");
      return false;
    }
    if (m.settings.receiveBufferBytes > 0) SetReceiveBuffer(s, m.settings.receiveBufferBytes);
    // Tells the receiver where each terminal was heard; without it requests are routed.
    EnableDestinationAddress(s);
    if (bind(s, kInaddrAny, HostToNet16(m.settings.port)) != 0) {
      closesocket(s);
      WSACleanup();
      failure = kMsgBindFailed;
    } else {
      m.socket = s;
      if (m.broadcaster.Start(&Impl::Broadcast, &m) && m.receiver.Start(&Impl::Receive, &m)) return true;
      // The run cannot go on without both workers; the bridge stays usable for the message.
      m.stopped = true;
      m.EndWorkers();
      failure = kMsgNoThread;
    }
  }
  // Outside the lock: the box may run the UI's event loop, which may stop the channel.
  m.bridge.ShowMessage(failure, nullptr);
  return false;
}

bool Channel::IsOpen() const { return m_impl->socket.load() != INVALID_SOCKET; }

void Channel::SetTrigger() { m_impl->trigger.Set(); }

platform::SOCKET Channel::Socket() const { return m_impl->socket.load(); }

SendOutcome Channel::SendChangeRequest(std::span<const std::uint8_t> frame, std::uint32_t address) {
  Impl& m = *m_impl;
  {
    // Before the send: the reply may be read before sendto returns.
    std::lock_guard lock(m.askedMutex);
    m.asked.insert(address);
    // A terminal that has taken its new address may answer from it.
    if (CommandOf(frame) == cmd::kSetParams && frame.size() >= kSetParamsSize)
      m.asked.insert(AddressFromBytes(frame.data() + off::kAddress));
    m.anyAsked.store(true, std::memory_order_release);
  }
  // Without an open channel the send fails as one on no socket does.
  return SendToOneTerminal(m.socket.load(), frame, address, HostToNet16(m.settings.port), m.arrivals);
}

void Channel::Stop() {
  Impl& m = *m_impl;
  std::lock_guard lock(m.lifecycle);
  m.stopped = true;
  if (m.socket.load() == INVALID_SOCKET) return;
  m.bridge.Cancel();
  m.EndWorkers();
}

void Channel::Impl::EndWorkers() {
  interrupt.Raise();
  trigger.Abandon();
  pause.Wake();
  broadcaster.Join();
  receiver.Join();
  // Only now: a socket closed under a waiting thread could be reused by another open.
  closesocket(socket.exchange(INVALID_SOCKET));
  WSACleanup();
}

}  // namespace ombrel
