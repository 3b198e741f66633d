#pragma once
// Datagrams taken off the kernel's queue of one socket ahead of the receives
// that answer them. The thread that receives from the socket does this while
// it waits on something else, so that the kernel's queue, which is small
// without privileges, does not overflow meanwhile; recvfrom given the
// read-ahead then answers them first, in their order, as it would have
// answered them from the kernel, errors included.
//
// It belongs to its socket's receive loop: one thread uses it, and it ends
// before the socket is closed, so that what it holds never reaches another
// socket that gets the same number.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Socket.h"

namespace platform {

// The longest datagram kept whole; a longer one is kept as too long for any receive.
inline constexpr std::size_t kLongestAhead = 2047;

class ReadAhead {
 public:
  explicit ReadAhead(SOCKET s);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  SOCKET Socket() const { return m_socket; }
  bool Empty() const;

  // Takes up to `most` datagrams (16 at most per call) that wait in the kernel,
  // without blocking, while fewer than `keep` are held. Answers how many it
  // took: 0 when none was waiting, or `keep` datagrams or 32 MiB are held.
  std::size_t Fill(std::size_t most, std::size_t keep = SIZE_MAX);

  // The oldest held datagram, answered like one receive: its length, or
  // SOCKET_ERROR with the error in WSAGetLastError (WSAEMSGSIZE for one too
  // long for `capacity`). Not when Empty().
  int Take(void* buffer, std::size_t capacity, Endpoint* from);

 private:
  struct Queue;
  const SOCKET m_socket;
  std::unique_ptr<Queue> m_queue;
};

}  // namespace platform
