/*
 * Waits in poll for one socket to become readable, against a fixed deadline so that interrupted
 * rounds do not lengthen the whole wait.
 */
#include "platform/SocketWait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform {

int WaitReadable(SOCKET s, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  for (;;) {
    // Rounded up: 0.4 ms left becomes 1 ms, where cutting it to 0 would make poll report a
    // time-out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fd{s, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
    if (ready < 0) {
      // A signal is no reason to stop waiting; the deadline still holds.
      if (errno == EINTR) continue;
      WSASetLastError(ErrorFromErrno(errno));
      return SOCKET_ERROR;
    }
    if (ready == 0) return 0;
    if (fd.revents & POLLNVAL) {
      WSASetLastError(WSAENOTSOCK);
      return SOCKET_ERROR;
    }
    return 1;
  }
}

}  // namespace platform
