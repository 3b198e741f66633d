#include "cli/Session.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "cli/Ranges.h"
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

// How long a terminal heard outside every local subnet is asked on its link
// before it is taken as behind a router: ten queries, so that loss on the
// segment does not send its requests the wrong way.
constexpr std::chrono::milliseconds kOnLinkWait{1000};

std::uint32_t Address(const Ipv4& a) { return platform::AddressFromBytes(a.data()); }

bool InLocalSubnet(std::uint32_t address) {
  const auto subnets = platform::LocalSubnets();
  return std::any_of(subnets.begin(), subnets.end(), [&](const platform::LocalSubnet& net) {
    return ((address ^ net.address) & net.mask) == 0;
  });
}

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
  const auto listen = deadline - Clock::now();
  Clock::time_point asked, nextAsk = Clock::now(), lastReport, nextUnicast;
  QueryRound round(asking.unicast);
  bool done = false, firstRound = true;
  while (!done) {
    const auto now = Clock::now();
    const bool enough = asking.enough && *asking.enough;
    // The first round goes to every address, however short the wait.
    const bool mustFinish = firstRound && round.Running() && !enough;
    if (now >= deadline && !mustFinish) return 0;
    if (now >= nextAsk && !enough && !round.Running()) {
      if (const int error = SendQuery(asking.to, asking.via)) return error;
      asked = lastReport = now;
      nextAsk = now + asking.again;
      round.Start(now);
    }
    if (round.Running() && !enough) {
      nextUnicast = round.SendDue(now, [&](std::uint32_t to) { SendRouted(to); });
      if (!round.Running()) {
        asked = lastReport = Clock::now();
        nextAsk = asked + asking.again;
        // The wait is for the answers, so it begins once every address was asked.
        if (firstRound) deadline = std::max(deadline, asked + listen);
        firstRound = false;
      }
    }
    const bool unicasting = round.Running() && !enough;
    const auto until = unicasting ? nextUnicast : nextAsk;
    const int error = ReceiveUntil(
        unicasting && firstRound ? until : std::min(deadline, until),
        [&](std::span<const std::uint8_t> d, const platform::Endpoint& from) {
          if (CommandOf(d) != cmd::kReport || !TestFrame(kReportSize, d)) return false;
          const DeviceReport r = DecodeReport(d);
          m_heard.Add(r, from.interface);
          round.Heard(from.address);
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

void Session::SendRouted(std::uint32_t to) {
  // One address without a route is no reason to stop asking the others.
  if (const int error = SendQuery(to)) {
    ++m_unsent.count;
    m_unsent.error = error;
    if (error == platform::WSAENETUNREACH) m_noRoute.insert(to);
  } else {
    m_noRoute.erase(to);
  }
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
  asking.unicast = m_ranges;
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
  const std::uint32_t to = Address(target);
  const bool offLink = !InLocalSubnet(to);
  // The target first: it is the one waited for.
  std::vector<std::uint32_t> unicast;
  if (offLink || std::find(m_ranges.begin(), m_ranges.end(), to) != m_ranges.end()) unicast.push_back(to);
  std::copy_if(m_ranges.begin(), m_ranges.end(), std::back_inserter(unicast), [&](std::uint32_t a) { return a != to; });
  Asking asking;
  asking.enough = &heardTarget;
  asking.unicast = unicast;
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
  if (found.error != 0 || found.target.empty() || !offLink) return found;
  // With no route to it, it was heard on a link.
  if (m_noRoute.count(to)) {
    m_routed.erase(to);
    return found;
  }
  // A terminal on the segment at an address of no subnet here answers on its
  // link; one behind a router cannot, for no router forwards to the link.
  const ReadBack onLink = AskOnLink(target);
  if (onLink.error == kInterrupted) found.error = kInterrupted;
  if (onLink.error == 0 && !onLink.report) m_routed.insert(to);
  else m_routed.erase(to);
  return found;
}

bool Session::Routed(const Ipv4& address) const { return m_routed.count(Address(address)) > 0; }

ReadBack Session::AskOnLink(const Ipv4& address) {
  Drain();
  Asking asking;
  asking.to = Address(address);
  asking.via = m_arrivals.InterfaceOf(Address(address));
  asking.again = kAskOneAgain;
  if (asking.via == 0) return {};
  return FirstReport([&](const DeviceReport& r) { return r.params.address == address; }, kOnLinkWait, asking);
}

ReadBack Session::AskAt(const Ipv4& address, const Ipv4& near, const Mac& self, std::chrono::milliseconds wait) {
  Drain();
  // One report at most comes back, so the query may go again soon.
  Asking asking;
  asking.to = Address(address);
  asking.via = Routed(near) ? 0 : m_arrivals.InterfaceOf(Address(near));
  asking.again = kAskOneAgain;
  return FirstReport([&](const DeviceReport& r) { return r.params.address == address && r.mac != self; }, wait,
                     asking);
}

ReadBack Session::ReadReport(const std::function<bool(const DeviceReport&)>& wanted,
                             std::chrono::milliseconds timeout, const std::vector<Ipv4>& routedAt) {
  Drain();
  std::vector<std::uint32_t> unicast;
  for (const Ipv4& a : routedAt) unicast.push_back(Address(a));
  Asking asking;
  asking.unicast = unicast;
  return FirstReport(wanted, timeout, asking);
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
  // Knowing no interface of a terminal behind a router, the send follows the routing table.
  const ArrivalBook none;
  const SendOutcome sent = viaMac ? SendToOneMac(frame, Address(target), port, *viaMac, m_arrivals)
                                  : SendToOneTerminal(m_socket, frame, Address(target), port,
                                                      Routed(target) ? none : m_arrivals);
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
