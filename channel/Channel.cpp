#include "channel/Channel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/AddressedSocket.h"
#include "platform/DatagramReader.h"
#include "table/TextConv.h"

namespace ombrel {
namespace {

using namespace platform;

// A longer datagram is no report and no reply; its bytes are not looked at.
constexpr std::size_t kLongestDatagram = 1024;

std::string AddressText(std::uint32_t address) {
  Ipv4 bytes;
  AddressToBytes(address, bytes.data());
  return FormatDottedAddress(bytes);
}

}  // namespace

DiagnosticSink StandardOutputSink() {
  return [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
}

struct Channel::Impl {
  Impl(UiBridge& b, DiagnosticSink o, ChannelSettings s) : bridge(b), diagnostics(std::move(o)), settings(s) {}

  UiBridge& bridge;
  DiagnosticSink diagnostics;
  const ChannelSettings settings;

  std::mutex lifecycle;  // Open against Stop
  bool stopped = false;
  std::atomic<SOCKET> socket{INVALID_SOCKET};

  ManualResetEvent trigger{true};
  Interrupter interrupt;  // ends the receiver's wait
  StopSignal pause;       // ends the broadcaster's sleep
  WorkerThread broadcaster;
  WorkerThread receiver;
  // Empties the kernel's queue, small without privileges, while the receiver waits for the UI.
  std::unique_ptr<DatagramReader> reader;
  long long dropsSaid = 0;  // the reader's kernel drops the last line told of
  // The receiver's own: reports taken and not yet handed over, in arrival order.
  std::vector<DeviceReport> reports;

  ArrivalBook arrivals;

  // A change request this run sent: to one address and, for new parameters,
  // the address the terminal may answer from once it has taken them.
  struct Request {
    std::uint32_t to;
    std::uint32_t newAddress;
    // The place in arrival order of the first datagram read after it was
    // sent: a reply read before it (still queued when it went) counts not.
    std::uint64_t from;
    bool answered = false;
  };
  std::mutex askedMutex;
  std::vector<Request> asked;
  std::atomic<bool> anyAsked{false};

  void WriteDiagnostic(std::string_view text) {
    if (diagnostics) diagnostics(text);
  }

  bool WasAsked(std::uint32_t address, std::uint64_t sequence) {
    // Set before the request is sent, so before its reply can be read; a
    // search alone (every report) then takes no lock.
    if (!anyAsked.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(askedMutex);
    return std::any_of(asked.begin(), asked.end(), [&](const Request& r) { return Answers(r, address, sequence); });
  }

  static bool Answers(const Request& r, std::uint32_t address, std::uint64_t sequence) {
    return (r.to == address || r.newAddress == address) && sequence >= r.from;
  }

  // Marks the oldest request a reply from `address` can answer as answered;
  // false when every such request has had its reply (a terminal that answers
  // one request twice would else empty the table and show its box again).
  bool TakeReply(std::uint32_t address, std::uint64_t sequence) {
    std::lock_guard lock(askedMutex);
    for (Request& r : asked) {
      if (r.answered || !Answers(r, address, sequence)) continue;
      r.answered = true;
      return true;
    }
    return false;
  }

  // One line when the kernel dropped datagrams since the last one.
  void WriteDropsLine() {
    const long long drops = reader->KernelDrops();
    if (drops <= dropsSaid) return;
    WriteDiagnostic("Lost " + std::to_string(drops - dropsSaid) + " datagrams: the receive buffer was full\n");
    dropsSaid = drops;
  }

  // From now on a reply from `address` (and from the new address a
  // set-parameters `frame` carries) counts; before the send, as its reply may
  // be read before the send returns.
  void NoteAsked(std::span<const std::uint8_t> frame, std::uint32_t address);
  // The library started and a socket that may broadcast, else INVALID_SOCKET
  // with the library released and the step's diagnostic line written.
  SOCKET MakeSocket();
  // Binds `s` and starts the workers on it: nothing when they run, else the
  // message to show, with the socket closed and the library released.
  std::string_view Start(SOCKET s);
  // Ends whichever workers run, then closes the socket.
  void EndWorkers();
  static void Broadcast(Impl* self);
  static void Receive(Impl* self);
  // False when the receiver must end: the bridge was cancelled by the stop,
  // or the socket is gone. A report is held back in `reports`.
  bool Handle(const ReadDatagram& d);
  // Hands the reports held back to the UI thread; false as Handle.
  bool HandReports();
  // Writes the failed receive's line; false when the socket is gone and the
  // receiver must end.
  bool ReadsOnAfter(int error);
};

void Channel::Impl::Broadcast(Impl* self) {
  platform::NameThisThread("broadcaster");
  const auto query = ComposeQuery();
  const std::uint16_t port = HostToNet16(self->settings.port);
  int told = 0;  // the outcome the bridge was last told of
  for (;;) {
    if (!self->trigger.Wait()) return;  // abandoned by the stop
    // Reset before the send: a success reply that sets the trigger while the
    // query goes out (its answer can come back before a reset after the send)
    // then asks for the next query instead of being lost with the table emptied.
    self->trigger.Reset();
    const int error =
        platform::sendto(self->socket.load(), query.data(), query.size(), kInaddrNone, port) == SOCKET_ERROR
            ? WSAGetLastError()
            : 0;
    if (error != 0) self->WriteDiagnostic(std::to_string(error) + "\n");
    // The window says so until a query goes out again.
    if (error != told) {
      self->bridge.QueryOutcome(error);
      told = error;
    }
    if (!self->pause.SleepFor(self->settings.pause)) return;
  }
}

void Channel::Impl::Receive(Impl* self) {
  platform::NameThisThread("receiver");
  const std::function<void()> beforeWaiting = [self] {
    // The end of a burst: what it lost is known now.
    self->WriteDropsLine();
    self->bridge.ReceiverWaits();
  };
  for (;;) {
    ReadDatagram d;
    // Reports already waiting go to the UI thread together; the receiver
    // waits for the network only with none of them held back.
    if (self->reports.size() >= kReportsHandedAtOnce && !self->HandReports()) return;
    const bool holding = !self->reports.empty();
    const TakeResult taken = holding ? self->reader->TryTake(&d)
                                     : self->reader->Take(&d, &self->interrupt, std::chrono::milliseconds(-1),
                                                          beforeWaiting);
    if (taken != TakeResult::Taken && holding) {
      // A report that came alone: the UI thread need wait for no other after its row.
      if (taken == TakeResult::Empty && !self->reader->InBurst()) self->bridge.ReceiverWaitsAfterNext();
      if (!self->HandReports()) return;
      if (taken == TakeResult::Empty) continue;
    }
    switch (taken) {
      case TakeResult::Taken:
        break;
      case TakeResult::Empty:
        continue;
      case TakeResult::Interrupted:
        return;
      case TakeResult::Ended:
        self->WriteDropsLine();
        self->WriteDiagnostic("Error in recvfrom:" + std::to_string(self->reader->Error()) + "\n");
        return;
    }
    if (d.bytes.empty() && !d.error && !d.tooLong) continue;
    if (!self->Handle(d)) return;
  }
}

bool Channel::Impl::HandReports() {
  const bool done = bridge.AddReports(reports);
  reports.clear();
  return done;
}

bool Channel::Impl::ReadsOnAfter(int error) {
  WriteDiagnostic("Error in recvfrom:" + std::to_string(error) + "\n");
  return error != WSAENOTSOCK && error != WSAEBADF;
}

bool Channel::Impl::Handle(const ReadDatagram& d) {
  // One bad datagram must not end discovery for the rest of the run.
  const bool tooLong = d.tooLong || d.bytes.size() > kLongestDatagram;
  const Verdict v = tooLong || d.error ? Verdict{} : ClassifyDatagram(d.bytes, WasAsked(d.from.address, d.sequence));
  if (v.action == Verdict::Action::kAddReport) {
    arrivals.Note(d.from, v.report);
    reports.push_back(v.report);
    return true;
  }
  // Whatever else came after the reports held back, and is shown after them.
  if (!reports.empty() && !HandReports()) return false;
  if (tooLong) WriteDiagnostic("Error in recvfrom:" + std::to_string(WSAEMSGSIZE) + "\n");
  if (d.error) return ReadsOnAfter(d.error);
  if (tooLong) return true;
  arrivals.Note(d.from, std::nullopt);
  switch (v.action) {
    case Verdict::Action::kIgnore:
    case Verdict::Action::kAddReport:
      return true;
    case Verdict::Action::kUnaskedReply:
      WriteDiagnostic("Ignored reply from " + AddressText(d.from.address) + ": no change request was sent there\n");
      return true;
    case Verdict::Action::kShowReply:
      // A reply that fails its test says nothing about which request it answers.
      if (v.message != kMsgBadChecksum && !TakeReply(d.from.address, d.sequence)) {
        WriteDiagnostic("Ignored reply from " + AddressText(d.from.address) + ": its change request was answered already\n");
        return true;
      }
      if (v.succeeded) {
        if (!bridge.Clear()) return false;
        trigger.Set();
      }
      return bridge.ShowMessage(v.message);
  }
  return true;
}

Channel::Channel(UiBridge& bridge, DiagnosticSink out, ChannelSettings settings)
    : m_impl(std::make_unique<Impl>(bridge, std::move(out), settings)) {}

Channel::~Channel() { Stop(); }

SOCKET Channel::Impl::MakeSocket() {
  if (WSAStartup(0x0202) != 0) {
    WriteDiagnostic("Error in WSAStartup\n");
    return INVALID_SOCKET;
  }
  const SOCKET s = OpenDatagramSocket();
  if (s == INVALID_SOCKET || SetBroadcast(s, true) == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    // Releasing the library does not end a socket here as it does elsewhere.
    if (s != INVALID_SOCKET) platform::closesocket(s);
    WSACleanup();
    WriteDiagnostic((s == INVALID_SOCKET ? "Error in socket:" : "Error in setsockopt:") + std::to_string(error) + "\n");
    return INVALID_SOCKET;
  }
  return s;
}

std::string_view Channel::Impl::Start(SOCKET s) {
  if (settings.receiveBufferBytes > 0) SetReceiveBuffer(s, settings.receiveBufferBytes);
  // Tells the receiver where each terminal was heard; without it requests are routed.
  EnableDestinationAddress(s);
  if (platform::bind(s, kInaddrAny, HostToNet16(settings.port)) != 0) {
    platform::closesocket(s);
    WSACleanup();
    return kMsgBindFailed;
  }
  socket = s;
  {
    std::lock_guard asking(askedMutex);  // a request reads the reader's count
    reader = std::make_unique<DatagramReader>(s, settings.readerQueueBytes);
  }
  if (reader->Error() == 0 && broadcaster.Start(&Impl::Broadcast, this) && receiver.Start(&Impl::Receive, this))
    return {};
  // The run cannot go on without both workers; the bridge stays usable for the message.
  stopped = true;
  EndWorkers();
  return kMsgNoThread;
}

bool Channel::Open(Notice notice) {
  Impl& m = *m_impl;
  std::string_view failure;
  {
    std::lock_guard lock(m.lifecycle);
    if (m.stopped) return false;
    // A repeated opening must not replace the socket the workers and dialogs use.
    if (m.socket.load() != INVALID_SOCKET) return true;
    const SOCKET s = m.MakeSocket();
    if (s == INVALID_SOCKET && notice == Notice::kBindAndWorkers) return false;
    failure = s == INVALID_SOCKET ? kMsgNoSocket : m.Start(s);
    if (failure.empty()) return true;
  }
  // Outside the lock: the box may run the UI's event loop, which may stop the channel.
  m.bridge.ShowMessage(failure);
  return false;
}

bool Channel::IsOpen() const { return m_impl->socket.load() != INVALID_SOCKET; }

void Channel::SetTrigger() { m_impl->trigger.Set(); }

platform::SOCKET Channel::Socket() const { return m_impl->socket.load(); }

void Channel::Impl::NoteAsked(std::span<const std::uint8_t> frame, std::uint32_t address) {
  std::lock_guard lock(askedMutex);
  const std::uint64_t from = reader ? reader->Put() : 0;
  // A terminal that has taken its new address may answer from it.
  const bool params = CommandOf(frame) == cmd::kSetParams && frame.size() >= kSetParamsSize;
  asked.push_back({address, params ? AddressFromBytes(frame.data() + off::kAddress) : address, from});
  anyAsked.store(true, std::memory_order_release);
}

SendOutcome Channel::SendChangeRequest(std::span<const std::uint8_t> frame, std::uint32_t address) {
  Impl& m = *m_impl;
  m.NoteAsked(frame, address);
  // Without an open channel the send fails as one on no socket does.
  return SendToOneTerminal(m.socket.load(), frame, address, HostToNet16(m.settings.port), m.arrivals);
}

SendOutcome Channel::SendChangeRequest(std::span<const std::uint8_t> frame, std::uint32_t address, const Mac& mac) {
  Impl& m = *m_impl;
  if (m.socket.load() == INVALID_SOCKET) return SendOutcome{Refusal::kNone, WSAENOTSOCK};
  m.NoteAsked(frame, address);
  return SendToOneMac(frame, address, HostToNet16(m.settings.port), mac, m.arrivals);
}

std::vector<Mac> Channel::MacsHeardAt(std::uint32_t address) const { return m_impl->arrivals.MacsHeardAt(address); }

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
  // Kept to the end: a request may still ask it for its count.
  if (reader) reader->Stop();
  // Only now: a socket closed under a waiting thread could be reused by another open.
  platform::closesocket(socket.exchange(INVALID_SOCKET));
  WSACleanup();
}

}  // namespace ombrel
