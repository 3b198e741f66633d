#pragma once
// What the benchmarks share: the lab's names, the kernel's UDP counters,
// resident memory, medians, distinct synthetic reports, and the
// device list window set up as the program sets it up, offscreen.

#include <sys/types.h>

#include <QWidget>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/ListCtrl.h"
#include "ui/MsgListCtrl.h"
#include "protocol/Frames.h"
#include "table/DeviceTable.h"
#include "tests/support/ChildProcess.h"

namespace ombrel::bench {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d);

// "1000,10000": positive whole numbers separated by commas; false for anything else.
bool ParseCounts(const std::string& text, std::vector<std::size_t>* out);
double Median(std::vector<double> values);

// An environment variable of the lab (tests/lab/lab-run), or nothing outside it.
std::optional<std::string> LabVariable(const char* name);

// A counter of this namespace's UDP sockets ("Udp:" of /proc/net/snmp), e.g. RcvbufErrors.
std::optional<long long> ReadUdpCounter(const char* name);
// Datagrams the kernel delivered to this namespace's UDP sockets.
std::optional<long long> ReadUdpInDatagrams();

// Runs `argv` (found on PATH), its standard output into `outFile`, and waits
// for it; answers its exit status, or -1 when it did not start or ended by a signal.
int RunProgram(const std::vector<std::string>& argv, const std::string& outFile);

// VmRSS of a process in KiB, -1 when it cannot be read.
long ResidentKiB(pid_t pid);

// Report `i` of a plant: the sample terminal with an address, a MAC and a work
// mode of its own; every address and MAC differs from every other report's.
DeviceReport SyntheticReport(std::size_t i);

// The plant plays terminals that are machines of their own, but in the lab it
// runs beside the program: a receiver woken by its datagrams lands on its busy
// processor and loses milliseconds there until the scheduler parts the two.
// Takes the last `count` processors this thread may use away from it (and
// from the threads it starts afterwards) and answers them, for Plant::Start;
// none, with nothing changed, when fewer than `count` + 2 are there to split.
std::vector<int> SetProcessorsAsideForPlant(std::size_t count = 1);

// ombrel-terminal playing a plant on the terminal side, its notes kept in a
// file so that the reports it says it sent can be read back.
class Plant {
 public:
  // Nothing (with `error` set) when it does not come up within 5 s. With
  // `processors` it runs there alone.
  static std::unique_ptr<Plant> Start(const std::string& program, const std::string& ns,
                                      const std::vector<std::string>& args, std::string* error,
                                      const std::vector<int>& processors = {});
  ~Plant();  // SIGTERM, then SIGKILL if it lingers
  Plant(const Plant&) = delete;
  Plant& operator=(const Plant&) = delete;

  // The reports of the last burst it finished, waiting up to `limit` for one
  // more finished burst than `bursts` (counted over its whole run).
  std::optional<long long> SentInBurst(std::size_t bursts, std::chrono::milliseconds limit);

 private:
  explicit Plant(std::string dir) : m_dir(std::move(dir)) {}
  std::string Notes() const { return m_dir + "/notes"; }
  std::string m_dir;
  std::unique_ptr<test::ChildProcess> m_child;
};

// The program's device list filling a shown top-level window, with the
// view's columns, colours and styles; attach it to a table as its listener.
class DeviceListWindow final {
 public:
  DeviceListWindow();
  ~DeviceListWindow();

  CMsgListCtrl& List() { return m_list; }
  QWidget* Viewport() const;

 private:
  std::unique_ptr<QWidget> m_window;
  CWnd m_host;
  CMsgListCtrl m_list;
};

}  // namespace ombrel::bench
