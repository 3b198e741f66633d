#include "tools/ombrel-terminal/Runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/AddressedSocket.h"
#include "platform/InterfaceControl.h"
#include "table/TextConv.h"

namespace ombrel::terminal {
namespace {

using Clock = std::chrono::steady_clock;
using platform::SOCKET;

constexpr std::size_t kReceiveCapacity = 65536;  // above the largest UDP payload, so nothing is cut
constexpr std::size_t kReceivesPerPass = 64;     // then the senders get their turn
constexpr std::size_t kReportsPerPass = 1024;    // then the socket is looked at again

void Note(const std::string& text) { std::fprintf(stderr, "ombrel-terminal: %s\n", text.c_str()); }

std::uint32_t NetAddress(const Ipv4& a) { return platform::AddressFromBytes(a.data()); }

Ipv4 Bytes(std::uint32_t address) {
  Ipv4 a{};
  platform::AddressToBytes(address, a.data());
  return a;
}

std::string EndpointText(platform::Endpoint e) {
  // The port is held in network byte order and has to be swapped back before it is printed.
  return FormatDottedAddress(Bytes(e.address)) + ":" + std::to_string(platform::NetToHost16(e.port));
}

// Reads the last error when called, so call it before another socket call can replace that error.
std::string SocketError(const char* what) {
  return std::string(what) + ": socket error " + std::to_string(platform::WSAGetLastError());
}

// Every received datagram as one line of hex, each line one write so it is out at once.
class DatagramLog {
 public:
  DatagramLog() = default;
  DatagramLog(const DatagramLog&) = delete;
  DatagramLog& operator=(const DatagramLog&) = delete;
  ~DatagramLog() {
    // Standard output, used for "-", is not ours to close, and -1 means nothing is open.
    if (m_fd > STDERR_FILENO) ::close(m_fd);
  }

  // An empty path succeeds and leaves m_fd at -1, which turns Write into a no-op. An existing file
  // is emptied.
  bool Open(const std::string& path) {
    if (path.empty()) return true;
    m_fd = path == "-" ? STDOUT_FILENO : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) Note("cannot open the log " + path + ": " + std::strerror(errno));
    return m_fd >= 0;
  }

  void Write(std::span<const std::uint8_t> bytes) {
    if (m_fd < 0) return;
    const std::string line = FormatHex(bytes) + '\n';
    std::size_t done = 0;
    // A write may take only part of the line: if 60 of 100 bytes went out, the next round starts
    // at byte 60 with 40 left.
    while (done < line.size()) {
      const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Note(std::string("cannot write the log any more: ") + std::strerror(errno));
        // The run goes on without a log. Later calls return at the top, so the note appears once.
        m_fd = -1;
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int m_fd = -1;
};

// Written under another name and renamed, so a test that sees the file also sees the pid.
bool WriteReadyFile(const std::string& path) {
  if (path.empty()) return true;
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  std::FILE* f = std::fopen(temporary.c_str(), "w");
  const bool written = f && std::fprintf(f, "%d\n", static_cast<int>(::getpid())) > 0;
  // Runs even after a failed fprintf, so the stream is closed in both cases. Buffered text may
  // reach the disk only here, so a full disk can show up as a failed close.
  const bool closed = f && std::fclose(f) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    Note("cannot write the ready file " + path + ": " + std::strerror(errno));
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// The socket, bound and ready, or INVALID_SOCKET after saying why.
SOCKET OpenSocket(const Options& o) {
  if (platform::WSAStartup(0x0202) != 0) {
    Note("cannot start the socket library");
    return platform::INVALID_SOCKET;
  }
  const SOCKET s = platform::OpenDatagramSocket();
  if (s == platform::INVALID_SOCKET) {
    Note(SocketError("cannot open a UDP socket"));
    return s;
  }
  // A listener of a benchmark takes whole bursts; a terminal hears little.
  platform::SetReceiveBuffer(s, o.SendMode() ? 64 << 20 : 4 << 20);
  // Port 0 lets the system pick a free port, so a sender that was given none does not compete with
  // a listener for the device port.
  const std::uint16_t port = o.SendMode() && !o.portGiven ? 0 : o.port;
  // The chain stops at the first step that fails, so the error reported below belongs to that
  // step. Requests are matched to a terminal by destination address, hence the last step.
  const bool ok = (!o.SendMode() || platform::SetBroadcast(s, true) == 0) &&
                  platform::bind(s, platform::kInaddrAny, platform::HostToNet16(port)) == 0 &&
                  platform::EnableDestinationAddress(s) == 0;
  if (!ok) {
    Note(SocketError(("cannot set up UDP port " + std::to_string(port)).c_str()));
    platform::closesocket(s);
    return platform::INVALID_SOCKET;
  }
  return s;
}

// The run of the terminals: receive, answer, and keep sending what is due.
class TerminalLoop {
 public:
  TerminalLoop(const Options& o, std::vector<Terminal> terminals, SOCKET s, DatagramLog& log,
               const platform::Interrupter& stop)
      : m_set(std::move(terminals), o.reply), m_impair(o.impair), m_gap(o.reportGap), m_socket(s), m_log(log),
        m_stop(stop), m_buffer(kReceiveCapacity), m_interface(o.interfaceName) {
    // The interface holds what the terminal reports at the start.
    if (!m_set.Terminals().empty()) {
      m_address = m_set.Terminals().front().params.address;
      m_mask = m_set.Terminals().front().params.subnetMask;
    }
    if (o.exitAfter) m_exitAt = Clock::now() + *o.exitAfter;
  }

  // Returns 0 on a stop or at the deadline, leaving queued work unsent, and 1 when waiting fails.
  int Run() {
    for (;;) {
      const auto now = Clock::now();
      if (m_stop.IsRaised() || (m_exitAt && now >= *m_exitAt)) return 0;
      SendDueReplies(now);
      SendReports(now);
      // The clock is read again because sending took time; the older `now` would make the wait too
      // long.
      switch (platform::WaitForDatagram(m_socket, &m_stop, TimeToNextWork(Clock::now()))) {
        case platform::WaitResult::Readable: ReceiveWaiting(); break;
        case platform::WaitResult::Failed: Note(SocketError("cannot wait for datagrams")); return 1;
        case platform::WaitResult::TimedOut:
        case platform::WaitResult::Interrupted: break;
      }
    }
  }

 private:
  struct PendingReply {
    Clock::time_point due;
    std::array<std::uint8_t, kReplySize> frame;
    platform::Endpoint to;
    std::uint32_t from;
    std::optional<Terminal> then;  // the interface takes these values once the reply has gone
  };
  // One answered query. It owns its bytes, so a later parameter change does not alter reports
  // already queued; `next` is the index of the first report not yet sent.
  struct Burst {
    platform::Endpoint to;
    std::vector<std::uint8_t> reports;
    std::size_t next = 0;
    Clock::time_point started;
    Clock::time_point due;
    std::size_t Count() const { return reports.size() / kReportSize; }
  };

  // The time until the earliest deadline, or -1 when there is none. Only the front burst counts,
  // since bursts are sent one after another.
  std::chrono::microseconds TimeToNextWork(Clock::time_point now) const {
    std::optional<Clock::time_point> next = m_exitAt;
    auto consider = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
    if (!m_bursts.empty()) consider(m_bursts.front().due);
    for (const auto& r : m_replies) consider(r.due);
    if (!next) return std::chrono::microseconds(-1);
    // Rounded up, because waking early would find nothing due and spin: 1500 ns left becomes 2 us.
    // Overdue work gives zero, never a negative value that could be taken for "no deadline".
    return std::max(std::chrono::microseconds::zero(),
                    std::chrono::ceil<std::chrono::microseconds>(*next - now));
  }

  void ReceiveWaiting() {
    for (std::size_t i = 0; i < kReceivesPerPass; ++i) {
      platform::Endpoint from;
      std::uint32_t to = 0;
      const int n = platform::ReceiveAddressed(m_socket, m_buffer.data(), m_buffer.size(), &from, &to);
      if (n == platform::SOCKET_ERROR) {
        if (platform::WSAGetLastError() != platform::WSAEWOULDBLOCK) Note(SocketError("receive failed"));
        return;
      }
      const std::span<const std::uint8_t> bytes(m_buffer.data(), static_cast<std::size_t>(n));
      if (m_impair.LoseIncoming(bytes)) continue;
      m_log.Write(bytes);
      Handle(Datagram{bytes, Bytes(from.address), platform::NetToHost16(from.port), Bytes(to)}, from);
    }
  }

  void Handle(const Datagram& d, platform::Endpoint sender) {
    Outcome out = m_set.Handle(d);
    if (!out.note.empty()) Note(out.note);
    const auto now = Clock::now();
    auto reports = m_impair.Outgoing(out.reports, kReportSize);
    if (!reports.empty()) m_bursts.push_back(Burst{sender, std::move(reports), 0, now, now});
    bool queued = false;
    for (const auto& frame : out.replies) {
      const auto copies = m_impair.Outgoing(frame, kReplySize);
      for (std::size_t at = 0; at < copies.size(); at += kReplySize) {
        PendingReply reply{now + out.replyDelay, {}, sender, NetAddress(out.replyFrom), std::nullopt};
        std::copy_n(copies.begin() + static_cast<std::ptrdiff_t>(at), kReplySize, reply.frame.begin());
        m_replies.push_back(reply);
        queued = true;
      }
    }
    if (!out.took || m_interface.empty()) return;
    if (!queued)
      TakeOnInterface(*out.took);
    else
      m_replies.back().then = out.took;
  }

  // The device's interface follows what the terminal took, so it answers at its new address.
  void TakeOnInterface(const Terminal& t) {
    const auto mac = platform::InterfaceMac(m_interface);
    if (mac && *mac != t.mac && platform::SetInterfaceMac(m_interface, t.mac) != 0)
      Note(SocketError(("cannot give " + m_interface + " the MAC " + FormatMac(t.mac)).c_str()));
    if (t.params.address == m_address && t.params.subnetMask == m_mask) return;
    if (platform::SetInterfaceAddress(m_interface, NetAddress(t.params.address), NetAddress(t.params.subnetMask)) != 0)
      Note(SocketError(("cannot give " + m_interface + " the address " + FormatDottedAddress(t.params.address)).c_str()));
    m_address = t.params.address;
    m_mask = t.params.subnetMask;
  }

  void SendDueReplies(Clock::time_point now) {
    // Due ones in the order they were made, so "twice" keeps its two copies in order.
    for (auto it = m_replies.begin(); it != m_replies.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      int n = platform::SendFrom(m_socket, it->frame.data(), it->frame.size(), it->to, it->from);
      if (n == platform::SOCKET_ERROR && platform::WSAGetLastError() != platform::WSAEINTR) {
        // The source address may have gone meanwhile; the reply matters more than where it comes from.
        Note(SocketError(("cannot reply from " + FormatDottedAddress(Bytes(it->from)) + "; replying from any")
                             .c_str()));
        n = platform::SendFrom(m_socket, it->frame.data(), it->frame.size(), it->to, 0);
        if (n == platform::SOCKET_ERROR) Note(SocketError(("cannot reply to " + EndpointText(it->to)).c_str()));
      }
      if (it->then) TakeOnInterface(*it->then);
      it = m_replies.erase(it);
    }
  }

  // Sends at most one batch of the oldest burst, so a large answer cannot keep the loop from
  // receiving.
  void SendReports(Clock::time_point now) {
    if (m_bursts.empty() || m_bursts.front().due > now) return;
    Burst& b = m_bursts.front();
    // With a gap, reports go out singly so that the gap falls between them. Without one, 2500
    // reports go as 1024, 1024 and 452 if each batch is accepted whole.
    const std::size_t wanted = m_gap.count() > 0 ? 1 : std::min(kReportsPerPass, b.Count() - b.next);
    const int n = platform::SendEqualDatagrams(m_socket, b.reports.data() + b.next * kReportSize, kReportSize,
                                               wanted, b.to);
    if (n == platform::SOCKET_ERROR) {
      const int error = platform::WSAGetLastError();
      // The burst is untouched and still due, so the next pass tries again.
      if (error == platform::WSAEINTR) return;
      if (error == platform::WSAENOBUFS) {
        b.due = now + std::chrono::milliseconds(1);  // the device queue is full: try again shortly
        return;
      }
      Note(SocketError(("cannot send reports to " + EndpointText(b.to) + "; " +
                        std::to_string(b.Count() - b.next) + " of " + std::to_string(b.Count()) + " not sent")
                           .c_str()));
      // Gives up the rest of this burst only; the next one in the queue gets its turn.
      m_bursts.pop_front();
      return;
    }
    // Fewer than `wanted` may have gone out, so advance by the number actually sent.
    b.next += static_cast<std::size_t>(n);
    // The gap is counted from after the send. Without a gap the burst is due at once, which makes
    // the next wait a mere look at the socket.
    b.due = m_gap.count() > 0 ? Clock::now() + m_gap : now;
    if (b.next < b.Count()) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - b.started).count();
    char rate[64] = "";
    // Skipped at zero elapsed time to avoid the division; 2500 reports in 5 ms print as 500000 per
    // second.
    if (ms > 0) std::snprintf(rate, sizeof rate, " (%.0f per second)", b.Count() * 1000.0 / ms);
    char text[160];
    std::snprintf(text, sizeof text, "answered a query from %s with %zu reports in %.3f ms%s", EndpointText(b.to).c_str(),
                  b.Count(), ms, rate);
    Note(text);
    // Comes last because `b` refers to the front element.
    m_bursts.pop_front();
  }

  TerminalSet m_set;
  Impairment m_impair;
  std::chrono::microseconds m_gap;
  SOCKET m_socket;
  DatagramLog& m_log;
  const platform::Interrupter& m_stop;
  std::vector<std::uint8_t> m_buffer;
  std::optional<Clock::time_point> m_exitAt;
  std::deque<Burst> m_bursts;
  std::vector<PendingReply> m_replies;
  std::string m_interface;  // empty without --interface
  Ipv4 m_address{}, m_mask{};  // what the interface holds
};

// The terminals to play; with --interface the one of them reports the interface's MAC.
std::optional<std::vector<Terminal>> TerminalsToPlay(const Options& o) {
  std::vector<Terminal> all = o.AllTerminals();
  if (o.interfaceName.empty()) return all;
  const auto mac = platform::InterfaceMac(o.interfaceName);
  if (!mac) {
    Note("cannot read the MAC address of " + o.interfaceName + ": " + std::strerror(errno));
    return std::nullopt;
  }
  all.front().mac = *mac;
  return all;
}

// Sends the injected datagrams in order; with --exit-after-ms, logs what comes back meanwhile.
int RunSender(const Options& o, SOCKET s, DatagramLog& log, const platform::Interrupter& stop) {
  const platform::Endpoint to{NetAddress(o.to), platform::HostToNet16(o.toPort)};
  for (const auto& d : o.sends) {
    // Without a source the shared interface is used: it knows how to reach every segment by broadcast.
    const int n = o.from ? platform::SendFrom(s, d.data(), d.size(), to, NetAddress(*o.from))
                         : platform::sendto(s, d.data(), d.size(), to.address, to.port);
    if (n == platform::SOCKET_ERROR) {
      Note(SocketError(("cannot send " + std::to_string(d.size()) + " bytes to " + EndpointText(to)).c_str()));
      // The first failure ends the run, and the datagrams after it are not sent.
      return 1;
    }
  }
  if (!o.exitAfter) return 0;
  // Listening time starts after the last send.
  const auto exitAt = Clock::now() + *o.exitAfter;
  std::vector<std::uint8_t> buffer(kReceiveCapacity);
  std::size_t received = 0;
  for (;;) {
    const auto now = Clock::now();
    if (stop.IsRaised() || now >= exitAt) break;
    const auto wait = platform::WaitForDatagram(s, &stop, std::chrono::ceil<std::chrono::microseconds>(exitAt - now));
    if (wait == platform::WaitResult::Failed) {
      Note(SocketError("cannot wait for datagrams"));
      return 1;
    }
    // A timeout or an interruption goes back to the checks at the top of the loop.
    if (wait != platform::WaitResult::Readable) continue;
    for (;;) {
      // Neither the sender nor the destination is needed, since the log holds only the bytes.
      const int n = platform::ReceiveAddressed(s, buffer.data(), buffer.size(), nullptr, nullptr);
      if (n == platform::SOCKET_ERROR) break;
      ++received;
      log.Write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
  }
  const long long drops = platform::ReceiveDrops(s);
  Note("received " + std::to_string(received) + " datagrams" +
       (drops > 0 ? "; the system dropped " + std::to_string(drops) : std::string()));
  return 0;
}

}  // namespace

int Run(const Options& o, const platform::Interrupter& stop) {
  DatagramLog log;
  if (!log.Open(o.logPath)) return 1;
  const SOCKET s = OpenSocket(o);
  if (s == platform::INVALID_SOCKET) return 1;
  int status = 1;
  if (WriteReadyFile(o.readyPath)) {
    if (o.SendMode()) {
      status = RunSender(o, s, log, stop);
    } else if (auto terminals = TerminalsToPlay(o)) {
      TerminalLoop loop(o, std::move(*terminals), s, log, stop);
      status = loop.Run();
    }
  }
  platform::closesocket(s);
  platform::WSACleanup();
  return status;
}

}  // namespace ombrel::terminal
