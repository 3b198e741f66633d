#include "platform/DatagramReader.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/Arrival.h"
#include "platform/Threads.h"

namespace platform {
namespace {

constexpr std::size_t kBatchSize = 64;
constexpr std::size_t kSlotBytes = kLongestAhead + 1;  // one more, to tell a too-long datagram
constexpr std::size_t kWorstRecord = DatagramReader::kRecordHeader + kLongestAhead;
constexpr std::size_t kPublishBytes = 16u << 10;
// In a burst the next datagram is a fraction of a microsecond away, and a
// thread woken from poll comes back far later on a virtual machine: both
// sides look again for this long after the last datagram before they sleep;
// the consumer only in a burst (more than one datagram at a read, or a read
// this soon after the one before), since after a datagram that came alone
// nothing comes soon. The reader looks again after every read: a burst that
// begins just after a lone datagram (the query's own echo) finds it awake,
// which the capped receive buffer needs.
constexpr auto kSpin = std::chrono::microseconds(50);

// How often a wait looks at a stop flag that has no descriptor to wake it.
constexpr std::chrono::milliseconds kFlagLook{50};

// Long enough that a receive error which repeats at once cannot spin a core,
// short enough that the datagrams behind a one-off error are not held up.
constexpr std::chrono::milliseconds kRepeatedErrorPause{20};

struct Header {
  std::uint32_t address;
  std::uint16_t port;
  std::uint16_t length;
  std::uint8_t tooLong;
  std::uint8_t unused[3];
  std::int32_t error;
  std::uint32_t interface;
};
static_assert(sizeof(Header) == DatagramReader::kRecordHeader);

// Answers 1 when one of `fds` is readable, 0 when `timeout` passed, -1 on failure.
int PollReadable(pollfd* fds, nfds_t count, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool bounded = timeout.count() >= 0;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int ms = -1;
    if (bounded) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    const int ready = ::poll(fds, count, ms);
    if (ready >= 0) return ready > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

void Clear(int fd) {
  std::uint64_t value = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd, &value, sizeof value);
}

}  // namespace

// The reader's staging area for one recvmmsg call.
struct DatagramReader::Batch {
  std::uint8_t slots[kBatchSize][kSlotBytes];
  iovec iov[kBatchSize];
  mmsghdr msgs[kBatchSize];
  sockaddr_in names[kBatchSize];
  alignas(cmsghdr) std::uint8_t control[kBatchSize][CMSG_SPACE(sizeof(std::uint32_t)) + kArrivalControlBytes];

  void Prepare(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      iov[i] = {slots[i], kSlotBytes};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &names[i];
      msgs[i].msg_hdr.msg_namelen = sizeof names[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_control = control[i];
      msgs[i].msg_hdr.msg_controllen = sizeof control[i];
    }
  }

  // The socket's drop count when datagram `i` was queued, or -1 when none came with it.
  long long Overflows(std::size_t i) const {
    const msghdr& h = msgs[i].msg_hdr;
    for (const cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), const_cast<cmsghdr*>(c))) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
      std::uint32_t drops = 0;
      std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
      return drops;
    }
    return -1;
  }
};

DatagramReader::DatagramReader(SOCKET s, std::size_t capacityBytes)
    : m_socket(s),
      m_capacity(std::max(capacityBytes, 2 * kWorstRecord)),
      m_ready(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_room(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  // Growing a buffer in a burst would copy it under the lock while the kernel's queue fills.
  m_incoming.reserve(m_capacity);
  m_outgoing.reserve(m_capacity);
  if (m_ready < 0 || m_room < 0 || m_stop.Descriptor() < 0) {
    End(ErrorFromErrno(errno ? errno : ENOMEM));
    return;
  }
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    End(ErrorFromErrno(e.code().value()));
    return;
  }
  // Not before the thread reads: a query sent at once is answered within a
  // millisecond, and the capped buffer lasts a fifth of that at full speed.
  m_running.wait(false);
}

DatagramReader::~DatagramReader() {
  Stop();
  if (m_ready >= 0) ::close(m_ready);
  if (m_room >= 0) ::close(m_room);
}

void DatagramReader::Stop() {
  std::call_once(m_stopped, [this] {
    m_stop.Raise();
    if (m_thread.joinable()) m_thread.join();
  });
}

void DatagramReader::Signal(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void DatagramReader::End(int error) {
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    if (error) m_error = error;
    wake = std::exchange(m_consumerWaits, false);
  }
  if (wake) Signal(m_ready);
}

void DatagramReader::Run() {
  NameThisThread("reader");
  const auto batch = std::make_unique<Batch>();
  auto lastRead = std::chrono::steady_clock::now() - kSpin;
  int lastError = 0;
  m_running = true;
  m_running.notify_one();
  while (!m_stop.IsRaised()) {
    if (!WaitForRoom()) break;
    if (!ReadBatch(*batch, &lastRead, &lastError)) return;
  }
  End(0);
}

bool DatagramReader::WaitForRoom() {
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_capacity - m_held >= kWorstRecord) return true;
      m_readerWaits = true;
    }
    pollfd fds[2] = {{m_room, POLLIN, 0}, {m_stop.Descriptor(), POLLIN, 0}};
    if (PollReadable(fds, 2, std::chrono::milliseconds(-1)) < 0 || (fds[1].revents & POLLIN)) return false;
    Clear(m_room);
  }
}

// Reads what fits, or waits when nothing came for a while; answers false when the reader has ended on an error.
bool DatagramReader::ReadBatch(Batch& batch, std::chrono::steady_clock::time_point* lastRead, int* lastError) {
  std::size_t room;
  {
    std::lock_guard lock(m_mutex);
    room = m_capacity - m_held;
  }
  const std::size_t n = std::min(kBatchSize, room / kWorstRecord);
  batch.Prepare(n);
  const int got = ::recvmmsg(m_socket, batch.msgs, static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
  if (got > 0) {
    const auto now = std::chrono::steady_clock::now();
    const bool burst = got > 1 || now - *lastRead < kSpin;
    // Before the datagrams are handed over, so that a consumer that takes them sees it.
    if (burst != m_burst.load(std::memory_order_relaxed)) m_burst.store(burst, std::memory_order_relaxed);
    Put(batch, got);
    *lastRead = now;
    *lastError = 0;
    return true;
  }
  if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Failed(ErrorFromErrno(errno), lastError);
  if (std::chrono::steady_clock::now() - *lastRead < kSpin) {
    Relax();
    return true;
  }
  m_burst.store(false, std::memory_order_relaxed);
  pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_stop.Descriptor(), POLLIN, 0}};
  if (PollReadable(fds, 2, std::chrono::milliseconds(-1)) < 0) {
    End(ErrorFromErrno(errno));
    return false;
  }
  if (fds[0].revents & POLLNVAL) {
    End(WSAENOTSOCK);
    return false;
  }
  return true;
}

void DatagramReader::Put(Batch& batch, int got) {
  long long overflows = -1;
  Deliver([&] {
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      const std::size_t length = batch.msgs[i].msg_len;
      const bool tooLong = (batch.msgs[i].msg_hdr.msg_flags & MSG_TRUNC) || length > kLongestAhead;
      const Header h{batch.names[i].sin_addr.s_addr, batch.names[i].sin_port,
                     static_cast<std::uint16_t>(tooLong ? 0 : length), tooLong, {}, 0,
                     ArrivalInterface(batch.msgs[i].msg_hdr)};
      Append(&h, batch.slots[i], h.length);
      overflows = std::max(overflows, batch.Overflows(i));
    }
  });
  if (overflows > m_overflows.load()) m_overflows = overflows;
}

void DatagramReader::Append(const void* header, const std::uint8_t* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(header);
  m_incoming.insert(m_incoming.end(), bytes, bytes + sizeof(Header));
  m_incoming.insert(m_incoming.end(), data, data + length);
  m_held += sizeof(Header) + length;
  m_put.fetch_add(1, std::memory_order_release);
}

template <typename Fill>
void DatagramReader::Deliver(Fill fill) {
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    fill();
    m_waiting.store(true, std::memory_order_release);
    wake = std::exchange(m_consumerWaits, false);
  }
  if (wake) Signal(m_ready);
}

// A socket that is gone ends the reader; any other error is handed over in its place.
bool DatagramReader::Failed(int error, int* lastError) {
  if (error == WSAENOTSOCK || error == WSAEBADF || error == WSAEFAULT || error == WSAEINVAL) {
    End(error);
    return false;
  }
  const Header h{0, 0, 0, 0, {}, error, 0};
  Deliver([&] { Append(&h, nullptr, 0); });
  if (error == std::exchange(*lastError, error)) {
    pollfd stop{m_stop.Descriptor(), POLLIN, 0};
    PollReadable(&stop, 1, kRepeatedErrorPause);
  }
  return true;
}

TakeResult DatagramReader::TryTake(ReadDatagram* out) {
  if (m_read >= m_outgoing.size()) {
    bool ended;
    PublishTaken();
    {
      std::lock_guard lock(m_mutex);
      m_outgoing.clear();
      m_read = 0;
      std::swap(m_incoming, m_outgoing);
      m_waiting.store(false, std::memory_order_relaxed);
      ended = m_ended;
    }
    if (m_outgoing.empty()) return ended ? TakeResult::Ended : TakeResult::Empty;
  }
  Header h;
  std::memcpy(&h, m_outgoing.data() + m_read, sizeof h);
  out->from = Endpoint{h.address, h.port, h.interface};
  out->bytes = std::span<const std::uint8_t>(m_outgoing.data() + m_read + sizeof h, h.length);
  out->tooLong = h.tooLong != 0;
  out->error = h.error;
  out->sequence = m_takenRecords++;
  m_read += sizeof h + h.length;
  m_taken += sizeof h + h.length;
  // The reader learns of the room in pieces, not at every datagram; at once when it waits for room.
  if (m_taken >= kPublishBytes || m_readerWaits.load()) PublishTaken();
  return TakeResult::Taken;
}

TakeResult DatagramReader::Take(ReadDatagram* out, const Interrupter* stop, std::chrono::milliseconds timeout,
                                const std::function<void()>& beforeWaiting) {
  using Clock = std::chrono::steady_clock;
  const bool bounded = timeout.count() >= 0;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const TakeResult r = TryTake(out);
    if (r != TakeResult::Empty) return r;
    if (stop && stop->IsRaised()) return TakeResult::Interrupted;
    const auto left = bounded ? std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now())
                              : std::chrono::milliseconds(-1);
    if (bounded && left.count() <= 0) return TakeResult::Empty;
    if (SpinForNext()) continue;
    if (beforeWaiting) beforeWaiting();
    if (!Wait(stop, left)) return TakeResult::Interrupted;
  }
}

bool DatagramReader::Wait(const Interrupter* stop, std::chrono::milliseconds timeout) {
  if (m_read < m_outgoing.size() || (stop && stop->IsRaised())) return true;
  {
    std::lock_guard lock(m_mutex);
    if (!m_incoming.empty() || m_ended) return true;
    m_consumerWaits = true;
  }
  // Without a wake-up descriptor the flag is looked at now and then instead.
  if (stop && stop->Descriptor() < 0 && (timeout.count() < 0 || timeout > kFlagLook)) timeout = kFlagLook;
  pollfd fds[2] = {{m_ready, POLLIN, 0}, {stop ? stop->Descriptor() : -1, POLLIN, 0}};
  const int ready = PollReadable(fds, 2, timeout);
  Clear(m_ready);
  {
    std::lock_guard lock(m_mutex);
    m_consumerWaits = false;
  }
  return ready >= 0;
}

void DatagramReader::PublishTaken() {
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    m_held -= std::exchange(m_taken, 0);
    // Woken only once a batch fits again, not for every datagram taken.
    if (m_readerWaits && m_capacity - m_held >= std::min(kBatchSize * kWorstRecord, m_capacity / 2)) {
      m_readerWaits = false;
      wake = true;
    }
  }
  if (wake) Signal(m_room);
}

bool DatagramReader::SpinForNext() const {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  while (!m_waiting.load(std::memory_order_acquire)) {
    if (m_stop.IsRaised() || !InBurst() || std::chrono::steady_clock::now() >= until) return false;
    Relax();
  }
  return true;
}

bool DatagramReader::HasWaiting() const {
  return m_read < m_outgoing.size() || m_waiting.load(std::memory_order_acquire);
}

long long DatagramReader::KernelDrops() const {
  long long drops = m_overflows.load();
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  if (::getsockopt(m_socket, SOL_SOCKET, SO_MEMINFO, info, &length) == 0 && length > SK_MEMINFO_DROPS * sizeof info[0])
    drops = std::max<long long>(drops, info[SK_MEMINFO_DROPS]);
  return drops;
}

std::size_t DatagramReader::HeldBytes() const {
  std::lock_guard lock(m_mutex);
  return m_held;
}

}  // namespace platform
