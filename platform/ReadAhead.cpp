#include "platform/ReadAhead.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Arrival.h"

namespace platform {

// The records one after the other, each followed by its datagram's bytes.
struct ReadAhead::Queue {
  static constexpr std::size_t kBatch = 16;
  static constexpr std::size_t kSlotBytes = kLongestAhead + 1;  // one more, to tell a too-long datagram
  static constexpr std::size_t kMostBytes = 32u << 20;

  struct Record {
    std::uint32_t address;
    std::uint16_t port;
    int error;
    std::uint16_t length;
    bool truncated;
    unsigned interface;
  };

  // Answers like one receive: bytes, or -1 with errno (EMSGSIZE for a datagram
  // too long for `capacity`).
  ssize_t Take(void* buffer, std::size_t capacity, Endpoint* from) {
    Record r;
    std::memcpy(&r, bytes.data() + read, sizeof r);
    const std::uint8_t* data = bytes.data() + read + sizeof r;
    read += sizeof r + r.length;
    --count;
    if (count == 0) {
      bytes.clear();
      read = 0;
    }
    if (r.error) {
      errno = r.error;
      return -1;
    }
    if (from) *from = Endpoint{r.address, r.port, r.interface};
    if (r.truncated || r.length > capacity) {
      errno = EMSGSIZE;
      return -1;
    }
    std::memcpy(buffer, data, r.length);
    return static_cast<ssize_t>(r.length);
  }

  std::size_t Fill(SOCKET s, std::size_t most, std::size_t keep) {
    if (count >= keep || bytes.size() - read >= kMostBytes) return 0;
    if (read > 0 && read >= bytes.size() / 2) {
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(read));
      read = 0;
    }
    const unsigned n = static_cast<unsigned>(std::min({most, kBatch, keep - count}));
    for (unsigned i = 0; i < n; ++i) {
      iov[i] = {slots + i * kSlotBytes, kSlotBytes};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &names[i];
      msgs[i].msg_hdr.msg_namelen = sizeof names[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_control = controls[i];
      msgs[i].msg_hdr.msg_controllen = sizeof controls[i];
    }
    const int got = ::recvmmsg(s, msgs, n, MSG_DONTWAIT, nullptr);
    if (got < 0) {
      // The receive that meets this error in its turn answers it.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Put(Record{0, 0, errno, 0, false, 0}, nullptr);
      return 0;
    }
    for (int i = 0; i < got; ++i) {
      const std::size_t length = std::min<std::size_t>(msgs[i].msg_len, kLongestAhead);
      const bool truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) || msgs[i].msg_len > kLongestAhead;
      Put(Record{names[i].sin_addr.s_addr, names[i].sin_port, 0, static_cast<std::uint16_t>(length), truncated,
                 ArrivalInterface(msgs[i].msg_hdr)},
          slots + static_cast<std::size_t>(i) * kSlotBytes);
    }
    return static_cast<std::size_t>(got);
  }

  // `data` holds the record's `length` bytes (none for an error). Appends
  // without first clearing the bytes it then overwrites.
  void Put(const Record& r, const std::uint8_t* data) {
    const auto* record = reinterpret_cast<const std::uint8_t*>(&r);
    bytes.insert(bytes.end(), record, record + sizeof r);
    if (r.length) bytes.insert(bytes.end(), data, data + r.length);
    ++count;
  }

  std::vector<std::uint8_t> bytes;  // records one after the other, from `read` on
  std::size_t read = 0;
  std::size_t count = 0;  // records from `read` on
  std::uint8_t slots[kBatch * kSlotBytes];
  iovec iov[kBatch]{};
  mmsghdr msgs[kBatch]{};
  sockaddr_in names[kBatch]{};
  alignas(cmsghdr) unsigned char controls[kBatch][kArrivalControlBytes]{};
};

ReadAhead::ReadAhead(SOCKET s) : m_socket(s), m_queue(std::make_unique<Queue>()) {}

ReadAhead::~ReadAhead() = default;

bool ReadAhead::Empty() const { return m_queue->count == 0; }

std::size_t ReadAhead::Fill(std::size_t most, std::size_t keep) {
  if (m_socket < 0 || most == 0) return 0;
  return m_queue->Fill(m_socket, most, keep);
}

int ReadAhead::Take(void* buffer, std::size_t capacity, Endpoint* from) {
  const ssize_t n = m_queue->Take(buffer, capacity, from);
  if (n >= 0) return static_cast<int>(n);
  WSASetLastError(ErrorFromErrno(errno));
  return SOCKET_ERROR;
}

}  // namespace platform
