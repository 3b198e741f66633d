#pragma once
// Datagrams with their local address: a receive that tells which address a
// datagram was sent to, and sends from a chosen local source address, one at
// a time or many per system call. Used by whatever answers for several
// addresses on one socket, such as the simulated terminals.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Socket.h"

namespace platform {

// Asks the system to report each received datagram's destination address and
// the interface it arrived on (Endpoint::interface). 0 or SOCKET_ERROR.
int EnableDestinationAddress(SOCKET s);

enum class WaitResult { Readable, TimedOut, Interrupted, Failed };

// Waits until a datagram can be read, `stop` is raised (before or during the
// wait), or `timeout` has passed; a negative timeout waits without end.
// Failed sets the last error.
WaitResult WaitForDatagram(SOCKET s, const Interrupter* stop, std::chrono::microseconds timeout);

// One datagram that is already waiting, without blocking. Answers its length;
// SOCKET_ERROR with WSAEWOULDBLOCK when none waits, with WSAEMSGSIZE when it
// was longer than `capacity` (it is consumed). `to` gets the address it was
// sent to (255.255.255.255 for a limited broadcast), 0 when the system did not say.
int ReceiveAddressed(SOCKET s, void* buffer, std::size_t capacity, Endpoint* from, std::uint32_t* to);

// One datagram from local address `from` (network order; 0 lets the system choose).
// Answers the bytes sent or SOCKET_ERROR; an interrupted send is not repeated.
int SendFrom(SOCKET s, const void* data, std::size_t length, Endpoint to, std::uint32_t from);

struct OutgoingDatagram {
  const void* data = nullptr;
  std::size_t length = 0;
  Endpoint to;
  std::uint32_t from = 0;  // 0 lets the system choose
};

// Sends the datagrams in order, as many per system call as it takes. Answers
// how many went out (at least one), or SOCKET_ERROR when the first failed;
// a short count means the next one failed or the call was interrupted.
int SendBatch(SOCKET s, std::span<const OutgoingDatagram> datagrams);

// Sends `count` datagrams of `size` bytes each, laid back to back in `data`,
// all to `to`, in order. Where the system can split one send into equal
// datagrams, up to 64 go out per call; elsewhere they go as SendBatch sends
// them. The receiver sees ordinary separate datagrams either way. Answers how
// many went out (at least one), or SOCKET_ERROR when the first failed.
int SendEqualDatagrams(SOCKET s, const void* data, std::size_t size, std::size_t count, Endpoint to);

}  // namespace platform
