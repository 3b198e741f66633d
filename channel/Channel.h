#pragma once
// The discovery channel: one UDP socket on port 5044 shared by the whole
// program, the query trigger, the broadcaster and the receiver.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "channel/Destination.h"
#include "channel/Dispatch.h"
#include "platform/DatagramReader.h"
#include "platform/Socket.h"
#include "platform/Threads.h"
#include "protocol/Frames.h"

namespace ombrel {

// The channel's only way to the user interface. Each call runs its change on
// the UI thread and returns when it has been done (for a message: when the
// operator has closed the box); called on the UI thread it runs at once.
// After Cancel() every pending and later call returns false without running.
class UiBridge {
 public:
  virtual ~UiBridge() = default;
  virtual bool AddReport(const DeviceReport& report) = 0;
  // Each report in turn, as AddReport; a bridge may hand them over together.
  virtual bool AddReports(std::span<const DeviceReport> reports) {
    for (const DeviceReport& r : reports)
      if (!AddReport(r)) return false;
    return true;
  }
  virtual bool Clear() = 0;
  virtual bool ShowMessage(std::string_view text) = 0;
  // A query could not be sent (`error`, its socket error code), or went out
  // again after one that could not (0); told only when it differs from the last.
  virtual bool QueryOutcome(int /*error*/) { return true; }
  // The receiver is about to wait for the network: no change of its comes soon.
  virtual void ReceiverWaits() = 0;
  // The same, said before the receiver's last change ahead of that wait
  // (nothing more has come in): no change of its comes soon after that one.
  virtual void ReceiverWaitsAfterNext() {}
  virtual void Cancel() = 0;
};

// Reports the receiver hands to the UI thread in one go at most, when they
// are waiting together: one crossing of the threads for many in a burst,
// few enough that the UI thread stays quick to repaint.
inline constexpr std::size_t kReportsHandedAtOnce = 128;

// Where the channel's diagnostic lines go; written and flushed at once.
using DiagnosticSink = std::function<void(std::string_view)>;
DiagnosticSink StandardOutputSink();

struct ChannelSettings {
  std::uint16_t port = DEVICE_PORT;
  std::chrono::milliseconds pause{1000};
  // Each datagram is charged about 850 bytes of kernel memory, and a burst arrives
  // faster than the UI takes it: 32 MiB (64 MiB as the kernel counts) holds 50,000 reports.
  int receiveBufferBytes = 32 * 1024 * 1024;
  // The program's own queue behind the kernel's, which holds what arrives
  // while the UI takes a row or a message box is open: at most this many
  // bytes of datagrams, each counted as its bytes and a 20-byte header (a
  // 38-byte report takes 58: 8 MiB hold about 144,000 reports); its two
  // buffers are reserved whole, so the process may hold twice this.
  std::size_t readerQueueBytes = platform::DatagramReader::kDefaultCapacity;
};

class Channel {
 public:
  explicit Channel(UiBridge& bridge, DiagnosticSink out = StandardOutputSink(), ChannelSettings settings = {});
  ~Channel();  // Stop()
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Which failed steps of Open show a message besides their diagnostic line.
  // At start-up a failed socket ends the run as a failed start does; once the
  // window is up, every failure must say why the program ends.
  enum class Notice { kBindAndWorkers, kEveryFailure };

  // Starts the socket library, makes and binds the socket, starts both workers.
  // On a failed step: its diagnostic line or message, the library released,
  // false. Called while open it keeps the open channel and answers true;
  // after Stop() the channel stays closed and Open answers false.
  bool Open(Notice notice = Notice::kBindAndWorkers);
  bool IsOpen() const;

  // The query trigger; any thread may set it, also before Open.
  void SetTrigger();

  // The shared socket, INVALID_SOCKET while not open.
  platform::SOCKET Socket() const;

  // Sends one change request (set-parameters or set-MAC) to one terminal, by
  // unicast to `address` (network order) port 5044, out of the interface it
  // was heard on (SendToOneTerminal), and from then on accepts that
  // terminal's replies (for set-parameters also from the new address the
  // frame carries). A request is never broadcast: an address that is no one
  // host is refused before anything is sent. Without an open channel the
  // error is WSAENOTSOCK.
  SendOutcome SendChangeRequest(std::span<const std::uint8_t> frame, std::uint32_t address);
  // The same, in an Ethernet frame for `mac` alone (SendToOneMac): one of
  // several terminals that answer at `address`.
  SendOutcome SendChangeRequest(std::span<const std::uint8_t> frame, std::uint32_t address, const Mac& mac);

  // Every MAC heard at `address` this run (ArrivalBook::MacsHeardAt).
  std::vector<Mac> MacsHeardAt(std::uint32_t address) const;

  // Cancels pending hand-overs, interrupts the receive, wakes the broadcaster,
  // joins both workers, then closes the socket. Safe to call more than once.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace ombrel
