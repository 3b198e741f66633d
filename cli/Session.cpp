#include "cli/Session.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/AddressedSocket.h"

namespace ombrel::cli {
namespace {

// Larger than every frame: a longer datagram is not one of ours.
constexpr std::size_t kBufferSize = 1024;
// Room for the reports of a few thousand terminals answering at once.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;
// Terminals answer a query within milliseconds of each other; this is how
// long the others are listened for after the target's report.
constexpr std::chrono::milliseconds kSettle{300};
// A query or its answers may be lost: it is sent again only after the reports
// have been quiet this long; a query to one address, after kAskOneAgain.
constexpr std::chrono::milliseconds kQuiet{100};
constexpr std::chrono::milliseconds kAskOneAgain{100};
// While datagrams keep coming, how long a wait sleeps before it looks again.
constexpr std::chrono::microseconds kLookAgain{500};

std::uint32_t Address(const Ipv4& a) { return platform::AddressFromBytes(a.data()); }

}  // namespace

Session::~Session() {
  m_reader.reset();  // before the socket it reads goes
  if (m_socket != platform::INVALID_SOCKET) platform::closesocket(m_socket);
  if (m_started) platform::WSACleanup();
}

std::optional<OpenFailure> Session::Open(std::uint16_t port) {
  if (const int rc = platform::WSAStartup(0x0202); rc != 0) return OpenFailure{"start of the socket library", rc};
  m_started = true;
  m_socket = platform::OpenDatagramSocket();
  if (m_socket == platform::INVALID_SOCKET) return OpenFailure{"socket", platform::WSAGetLastError()};
  if (platform::SetBroadcast(m_socket, true) != 0)
    return OpenFailure{"broadcast option", platform::WSAGetLastError()};
  // A smaller buffer than asked for only risks losing reports of a very large plant.
  platform::SetReceiveBuffer(m_socket, kReceiveBuffer);
  // Tells where each terminal was heard; without it requests are routed.
  platform::EnableDestinationAddress(m_socket);
  if (platform::bind(m_socket, platform::kInaddrAny, platform::HostToNet16(port)) != 0)
    return OpenFailure{"bind", platform::WSAGetLastError()};
  m_reader = std::make_unique<platform::DatagramReader>(m_socket);
  if (const int error = m_reader->Error(); error != 0) return OpenFailure{"reader thread", error};
  return std::nullopt;
}

int Session::ReceiveUntil(const Clock::time_point& deadline, const Take& take, bool noteArrivals) {
  if (!m_reader) return platform::WSAENOTSOCK;
  bool cameLately = false;  // the last look found datagrams: a burst may be under way
  for (;;) {
    if (m_stop && m_stop->IsRaised()) return kInterrupted;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    platform::ReadDatagram d;
    switch (m_reader->TryTake(&d)) {
      case platform::TakeResult::Taken:
        cameLately = true;
        break;
      case platform::TakeResult::Empty:
      case platform::TakeResult::Interrupted:
        // In a burst a command looks again a little later instead of spinning
        // or asking the reader to wake it: a consumer that did either slowed
        // the reader (the unprivileged CLI lost reports in 28 of 100 runs of
        // 10,000 at full speed, 3 of 100 so). Between bursts it sleeps until
        // the reader has something, the deadline or a stop.
        if (std::exchange(cameLately, false) || !m_reader->Wait(m_stop, left))
          std::this_thread::sleep_for(std::min<Clock::duration>(deadline - Clock::now(), kLookAgain));
        continue;
      case platform::TakeResult::Ended:
        return m_reader->Error() != 0 ? m_reader->Error() : platform::WSAENOTSOCK;
    }
    if (d.error != 0) return d.error;
    // An oversize datagram is nobody's answer.
    if (d.tooLong || d.bytes.size() > kBufferSize) continue;
    // The broadcast went out of the named interfaces only, but the socket hears them all.
    if (!m_interfaces.empty() &&
        std::find(m_interfaces.begin(), m_interfaces.end(), d.from.interface) == m_interfaces.end())
      continue;
    if (noteArrivals) m_arrivals.Note(d.bytes, d.from);
    if (take(d.bytes, d.from)) return 0;
  }
}

void Session::Drain() {
  // Before the session's first exchange no answer of its own can be on its
  // way: what already waits goes, and nothing more is waited for.
  if (!m_exchanged) {
    m_exchanged = true;
    platform::ReadDatagram d;
    while (m_reader && m_reader->TryTake(&d) == platform::TakeResult::Taken) {
    }
    return;
  }
  ReceiveUntil(Clock::now() + std::chrono::milliseconds(1), [](auto, const auto&) { return false; });
}

int Session::SendQuery(std::uint32_t to, unsigned via) {
  const auto query = ComposeQuery();
  const std::uint16_t port = platform::HostToNet16(DEVICE_PORT);
  const bool everywhere = to == platform::kInaddrNone && !m_interfaces.empty();
  const int n = everywhere ? platform::BroadcastOn(m_socket, query.data(), query.size(), port, m_interfaces)
                : via      ? platform::SendOnLink(m_socket, query.data(), query.size(), to, port, via)
                           : platform::sendto(m_socket, query.data(), query.size(), to, port);
  return n == platform::SOCKET_ERROR ? platform::WSAGetLastError() : 0;
}

bool Terminals::Add(const DeviceReport& report, unsigned interface) {
  const auto [at, added] = m_index.emplace(std::make_pair(report.params.address, report.mac), m_list.size());
  if (added) {
    m_list.push_back(report);
    m_interfaces.push_back(interface);
  } else {
    m_list[at->second] = report;  // its values may have changed since
    m_interfaces[at->second] = interface;
  }
  return added;
}

int Session::Ask(Clock::time_point& deadline,
                 const std::function<bool(const DeviceReport&, unsigned interface)>& report, const Asking& asking) {
  Clock::time_point asked, nextAsk = Clock::now(), lastReport;
  bool done = false;
  while (!done) {
    const auto now = Clock::now();
    if (now >= deadline) return 0;
    if (now >= nextAsk && !(asking.enough && *asking.enough)) {
      if (const int error = SendQuery(asking.to, asking.via)) return error;
      asked = lastReport = now;
      nextAsk = now + asking.again;
    }
    const int error = ReceiveUntil(
        std::min(deadline, nextAsk),
        [&](std::span<const std::uint8_t> d, const platform::Endpoint& from) {
          if (CommandOf(d) != cmd::kReport || !TestFrame(kReportSize, d)) return false;
          const DeviceReport r = DecodeReport(d);
          m_heard.Add(r, from.interface);
          lastReport = Clock::now();
          // Not while a burst still comes, and after a long one, twice as long.
          nextAsk = std::max({nextAsk, lastReport + kQuiet, asked + 2 * (lastReport - asked)});
          return done = report(r, from.interface);
        },
        asking.noteArrivals);
    if (error != 0) return error;
  }
  return 0;
}

Collected Session::Discover(std::chrono::milliseconds wait, std::size_t expect,
                            const std::function<void(std::size_t)>& heard) {
  return Discover(
      wait, [expect](const std::vector<DeviceReport>& terminals) { return expect > 0 && terminals.size() >= expect; },
      heard);
}

Collected Session::Discover(std::chrono::milliseconds wait, const Enough& enough,
                            const std::function<void(std::size_t)>& heard) {
  Collected collected;
  Drain();
  const long long dropsBefore = m_reader ? m_reader->KernelDrops() : 0;
  auto deadline = Clock::now() + wait;
  Terminals terminals;
  // Every request follows a query of its own, which notes where its target is:
  // a large plant's discovery need not note each of its terminals.
  Asking asking;
  asking.noteArrivals = false;
  collected.error = Ask(
      deadline,
      [&](const DeviceReport& r, unsigned interface) {
        if (terminals.Add(r, interface) && heard) heard(terminals.List().size());
        return enough(terminals.List());
      },
      asking);
  collected.reports = terminals.List();
  collected.interfaces = terminals.Interfaces();
  if (m_reader) collected.dropped = std::max(0LL, m_reader->KernelDrops() - dropsBefore);
  return collected;
}

std::vector<Mac> Session::MacsHeardAt(const Ipv4& address) const { return m_arrivals.MacsHeardAt(Address(address)); }

Found Session::Query(const Ipv4& target, std::chrono::milliseconds timeout) {
  Found found;
  Drain();
  auto deadline = Clock::now() + timeout;
  // Once the target answered, the others are listened for without asking again.
  bool heardTarget = false;
  Asking asking;
  asking.enough = &heardTarget;
  found.error = Ask(
      deadline,
      [&](const DeviceReport& report, unsigned) {
        if (report.params.address != target) return false;
        const bool known = std::any_of(found.target.begin(), found.target.end(),
                                       [&](const DeviceReport& r) { return r.mac == report.mac; });
        if (!known) found.target.push_back(report);
        // The settling wait may only shorten the query.
        if (!heardTarget) deadline = std::min(deadline, Clock::now() + kSettle);
        heardTarget = true;
        return false;
      },
      asking);
  return found;
}

ReadBack Session::AskAt(const Ipv4& address, const Ipv4& near, const Mac& self, std::chrono::milliseconds wait) {
  Drain();
  // One report at most comes back, so the query may go again soon.
  Asking asking;
  asking.to = Address(address);
  asking.via = m_arrivals.InterfaceOf(Address(near));
  asking.again = kAskOneAgain;
  return FirstReport([&](const DeviceReport& r) { return r.params.address == address && r.mac != self; }, wait,
                     asking);
}

ReadBack Session::ReadReport(const std::function<bool(const DeviceReport&)>& wanted,
                             std::chrono::milliseconds timeout) {
  Drain();
  return FirstReport(wanted, timeout, Asking{});
}

ReadBack Session::FirstReport(const std::function<bool(const DeviceReport&)>& wanted, std::chrono::milliseconds wait,
                              const Asking& asking) {
  ReadBack read;
  auto deadline = Clock::now() + wait;
  read.error = Ask(
      deadline,
      [&](const DeviceReport& r, unsigned) {
        if (!wanted(r)) return false;
        read.report = r;
        return true;
      },
      asking);
  return read;
}

Reply Session::Request(std::span<const std::uint8_t> frame, const Ipv4& target, const std::optional<Ipv4>& alsoFrom,
                       std::uint16_t replyCommand, std::chrono::milliseconds timeout,
                       const std::optional<Mac>& viaMac) {
  Reply reply;
  Drain();
  const auto deadline = Clock::now() + timeout;
  const std::uint16_t port = platform::HostToNet16(DEVICE_PORT);
  const SendOutcome sent = viaMac ? SendToOneMac(frame, Address(target), port, *viaMac, m_arrivals)
                                  : SendToOneTerminal(m_socket, frame, Address(target), port, m_arrivals);
  if (sent.refusal != Refusal::kNone) {
    reply.kind = ReplyKind::NotOneHost;
    reply.refusal = sent.refusal;
    return reply;
  }
  if (!sent.Sent()) {
    reply.kind = ReplyKind::LocalError;
    reply.error = sent.error;
    return reply;
  }
  bool corrupt = false;
  const int error = ReceiveUntil(deadline, [&](std::span<const std::uint8_t> d, const platform::Endpoint& from) {
    // A reply from any other host answers someone else's request, not this one.
    const bool fromTarget = from.address == Address(target) || (alsoFrom && from.address == Address(*alsoFrom));
    if (!fromTarget || CommandOf(d) != replyCommand) return false;
    if (!TestFrame(kReplySize, d)) {
      corrupt = true;
      return false;
    }
    reply.result = d[off::kResult];
    reply.kind = ReplySucceeded(d) ? ReplyKind::Succeeded : ReplyKind::Refused;
    return true;
  });
  if (error == kInterrupted && reply.kind == ReplyKind::None) {
    reply.kind = ReplyKind::Interrupted;
  } else if (error != 0 && reply.kind == ReplyKind::None) {
    reply.kind = ReplyKind::LocalError;
    reply.error = error;
  } else if (reply.kind == ReplyKind::None && corrupt) {
    reply.kind = ReplyKind::BadChecksum;
  }
  return reply;
}

}  // namespace ombrel::cli
