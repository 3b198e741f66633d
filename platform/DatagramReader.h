#pragma once
// A thread whose only work is to empty one socket's kernel queue into a queue
// of the program's own, so that a burst waits in memory the program chose
// instead of in the receive buffer, which without CAP_NET_ADMIN holds only a
// few hundred small datagrams. One consumer takes the datagrams in the order
// they arrived.
//
// Memory: the queue holds at most `capacityBytes` of datagrams, each counted
// as its own bytes plus a 20-byte header (a 38-byte report takes 58); its two
// buffers may hold up to twice that in all. While the queue is full the
// thread stops reading and the kernel's queue fills behind it: what the
// kernel then drops shows in KernelDrops(). Both buffers are reserved whole
// when the reader starts, so that a burst never waits for one to grow; only
// the pages a burst fills become resident.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace platform {

// The longest datagram kept whole; a longer one is kept as too long for any receive.
inline constexpr std::size_t kLongestAhead = 2047;

struct ReadDatagram {
  Endpoint from;  // with the interface it arrived on (IP_PKTINFO, when the socket reports it)
  std::span<const std::uint8_t> bytes;  // valid until the next take
  // A datagram longer than kLongestAhead: consumed, its bytes not kept.
  bool tooLong = false;
  // A receive that failed here (socket library numbering); no datagram then.
  int error = 0;
  // How many records the reader put before this one: its place in arrival order.
  std::uint64_t sequence = 0;
};

enum class TakeResult {
  Taken,
  Empty,        // nothing waits (TryTake), or the timeout passed (Take)
  Interrupted,  // the caller's stop was raised
  Ended,        // the reader has ended and everything it read has been taken
};

class DatagramReader {
 public:
  static constexpr std::size_t kRecordHeader = 20;
  static constexpr std::size_t kDefaultCapacity = 8u << 20;  // about 144,000 reports

  // Starts reading `s` and returns once its thread reads; the socket stays the caller's and must
  // outlive the reader. SO_RXQ_OVFL is switched on for it.
  // When no thread could be started the reader has ended at once: Error() says why.
  explicit DatagramReader(SOCKET s, std::size_t capacityBytes = kDefaultCapacity);
  ~DatagramReader();  // Stop()
  DatagramReader(const DatagramReader&) = delete;
  DatagramReader& operator=(const DatagramReader&) = delete;

  // Ends the reading thread and joins it; any thread may call it, also while
  // the consumer waits in Take. What was read stays to be taken; then Ended.
  void Stop();

  // The next datagram without waiting.
  TakeResult TryTake(ReadDatagram* out);
  // Waits until a datagram is there, `stop` is raised, the reader ends or
  // `timeout` passes (a negative timeout waits without a bound). Before it
  // sleeps it calls `beforeWaiting`, as a receive does.
  TakeResult Take(ReadDatagram* out, const Interrupter* stop,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(-1),
                  const std::function<void()>& beforeWaiting = {});
  // Sleeps, without spinning first, until a datagram waits, `stop` is raised,
  // the reader ends or `timeout` passes (negative: no bound): for a consumer
  // that takes datagrams as they come and need not be woken within
  // microseconds. False when the wait itself failed.
  bool Wait(const Interrupter* stop, std::chrono::milliseconds timeout);
  // True when a take would find a datagram: cheap enough for a spin to ask.
  // The consumer's thread only, as the takes.
  bool HasWaiting() const;
  // True while datagrams come in a burst: the reader's last read took more
  // than one, or came within microseconds of the one before. Any thread.
  bool InBurst() const { return m_burst.load(std::memory_order_relaxed); }

  // Datagrams the kernel dropped for the socket because its buffer was full,
  // since the socket was made (SO_RXQ_OVFL, and the socket's own counter for
  // drops after the last datagram read).
  long long KernelDrops() const;
  // The error that ended the reader (socket library numbering), or 0. Other
  // failed receives are handed over in their place and reading goes on.
  int Error() const { return m_error.load(); }
  // Bytes held for the consumer, headers included, as the reader counts them:
  // what the consumer took is given back every 16 KiB and whenever it has
  // taken all it was handed (at once while the reader waits for room).
  std::size_t HeldBytes() const;
  // How many records the reader has put so far, taken or not: the sequence
  // number the next datagram read will get. Any thread.
  std::uint64_t Put() const { return m_put.load(std::memory_order_acquire); }

 private:
  struct Batch;
  void Run();
  bool WaitForRoom();
  bool ReadBatch(Batch& batch, std::chrono::steady_clock::time_point* lastRead, int* lastError);
  bool Failed(int error, int* lastError);
  // Under the lock: one record.
  void Append(const void* header, const std::uint8_t* data, std::size_t length);
  // Runs `fill` (appending records) under the lock, then wakes a waiting consumer.
  template <typename Fill>
  void Deliver(Fill fill);
  bool SpinForNext() const;
  void Put(Batch& batch, int got);
  void End(int error);
  void Signal(int fd);
  void PublishTaken();

  const SOCKET m_socket;
  const std::size_t m_capacity;
  Interrupter m_stop;
  int m_ready = -1;  // eventfd: a datagram came, or the reader ended, while the consumer waited
  int m_room = -1;   // eventfd: room was made while the reader waited for it

  mutable std::mutex m_mutex;  // guards the fields up to m_readerWaits
  std::vector<std::uint8_t> m_incoming;  // records the reader appended, not yet handed over
  std::size_t m_held = 0;                // bytes of m_incoming and of what m_outgoing holds
  bool m_ended = false;
  bool m_consumerWaits = false;
  std::atomic<bool> m_readerWaits{false};  // set and cleared under the lock; the consumer peeks

  // The consumer's own: records taken from m_incoming in one piece, read without the lock.
  std::vector<std::uint8_t> m_outgoing;
  std::size_t m_read = 0;
  std::size_t m_taken = 0;  // bytes taken and not yet subtracted from m_held
  std::uint64_t m_takenRecords = 0;
  std::atomic<std::uint64_t> m_put{0};  // records appended, under the lock
  std::atomic<bool> m_waiting{false};  // m_incoming holds a record

  std::atomic<bool> m_running{false};  // the thread has started reading
  std::atomic<bool> m_burst{false};
  std::atomic<long long> m_overflows{0};
  std::atomic<int> m_error{0};
  std::once_flag m_stopped;
  std::thread m_thread;
};

}  // namespace platform
