#pragma once
// Waiting for a datagram with a bound, for callers that collect answers for a
// while instead of blocking until a stop.

#include <chrono>

#include "platform/Socket.h"

namespace platform {

// 1 when a datagram waits in the socket, 0 when `timeout` passed first,
// SOCKET_ERROR on failure (the error is in WSAGetLastError). A negative
// timeout counts as 0.
int WaitReadable(SOCKET s, std::chrono::milliseconds timeout);

}  // namespace platform
