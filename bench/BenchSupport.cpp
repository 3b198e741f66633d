/*
 * Gives the benchmarks their measuring helpers, a child process that plays the terminals, and a
 * device list to draw into. Plant::Start makes a temporary folder, launches the child and waits
 * for its ready file; SentInBurst later learns what was sent by reading the notes the child leaves
 * there. Processors set aside by SetProcessorsAsideForPlant must be passed to Start to have any
 * effect on the plant. The other helpers stand alone and read /proc, run a program to its end or
 * build reports.
 */
#include "bench/BenchSupport.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

extern char** environ;

#include "framework/DialogTemplate.h"
#include "tests/support/Environment.h"
#include "tests/support/SampleReport.h"

namespace ombrel::bench {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool ParseCounts(const std::string& text, std::vector<std::size_t>* out) {
  out->clear();
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(item.c_str(), &end, 10);
    // An item such as 10x leaves end at the x, and one without digits gives 0, so both are
    // refused. The items before it stay in out.
    if (item.empty() || *end || v == 0) return false;
    out->push_back(v);
  }
  return !out->empty();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  // An even count has two middle values, which are averaged: 1, 3, 5, 9 gives 4.
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::optional<std::string> LabVariable(const char* name) {
  std::string value = test::Env(name);
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<long long> ReadUdpCounter(const char* name) {
  // Two "Udp:" lines: the names, then the values in the same order.
  std::ifstream in("/proc/net/snmp");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    // rfind from position 0 can match only at the start of the line, which makes it a prefix test.
    if (line.rfind("Udp: ", 0) != 0) continue;
    std::istringstream fields(line.substr(5));
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f);
    if (names.empty()) {
      names = std::move(row);
      continue;
    }
    // A value is found by the position of its name, and both lengths bound the search in case the
    // lines differ.
    for (std::size_t i = 0; i < names.size() && i < row.size(); ++i) {
      if (names[i] == name) return std::stoll(row[i]);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<long long> ReadUdpInDatagrams() { return ReadUdpCounter("InDatagrams"); }

namespace {

// The argv of `all`, which must outlive it.
std::vector<char*> Argv(std::vector<std::string>& all) {
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

// Not a test::ChildProcess: the burst times this run to its end, which a blocking
// wait sees at once and the helper's polling wait only within its period.
int RunProgram(const std::vector<std::string>& args, const std::string& outFile) {
  // A copy, because posix_spawnp takes pointers to writable characters and args is const.
  std::vector<std::string> all = args;
  std::vector<char*> argv = Argv(all);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself rather than -1 with errno.
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // stol skips the blanks before the number and stops at the unit, so "VmRSS:   5124 kB" gives
    // 5124.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::vector<int> SetProcessorsAsideForPlant(std::size_t count) {
  cpu_set_t allowed;
  // At least two processors must remain for this thread: a count of 1 needs three allowed ones.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || static_cast<std::size_t>(CPU_COUNT(&allowed)) < count + 2)
    return {};
  std::vector<int> aside;
  cpu_set_t rest = allowed;
  // Takes the highest numbers first: with 0 to 3 allowed and a count of 1, processor 3 is set
  // aside and 0 to 2 remain.
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && aside.size() < count; --cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    aside.push_back(cpu);
    CPU_CLR(cpu, &rest);
  }
  // The pid 0 means the calling thread alone; threads already running keep their own processors.
  return ::sched_setaffinity(0, sizeof rest, &rest) == 0 ? aside : std::vector<int>{};
}

namespace {

// Runs `code` on `processors` alone (on every one when it is empty); false
// when they cannot be set.
bool OnProcessors(const std::vector<int>& processors, const std::function<void()>& code) {
  cpu_set_t mine;
  if (processors.empty() || ::sched_getaffinity(0, sizeof mine, &mine) != 0) {
    code();
    return true;
  }
  cpu_set_t only;
  CPU_ZERO(&only);
  for (const int p : processors) CPU_SET(p, &only);
  if (::sched_setaffinity(0, sizeof only, &only) != 0) return false;
  // A child started in here inherits the narrowed mask and keeps it after this thread has taken
  // its own back.
  code();
  ::sched_setaffinity(0, sizeof mine, &mine);
  return true;
}

}  // namespace

std::unique_ptr<Plant> Plant::Start(const std::string& program, const std::string& ns,
                                    const std::vector<std::string>& args, std::string* error,
                                    const std::vector<int>& processors) {
  // A writable array, because mkdtemp puts the chosen name in place of the X characters.
  char dirTemplate[] = "/tmp/ombrel-bench-XXXXXX";
  if (!::mkdtemp(dirTemplate)) {
    *error = "cannot make a temporary folder";
    return nullptr;
  }
  // From here on the plant owns the folder, so every failed return below cleans up through the
  // destructor.
  std::unique_ptr<Plant> plant(new Plant(dirTemplate));
  const std::string ready = plant->m_dir + "/ready";
  std::vector<std::string> argv{program, "--ready-file", ready};
  argv.insert(argv.end(), args.begin(), args.end());
  // The child takes the starting thread's processors.
  const bool placed = OnProcessors(processors, [&] {
    plant->m_child = std::make_unique<test::ChildProcess>(test::InNetns(ns, argv), std::vector<std::string>{}, "-",
                                                          plant->Notes());
  });
  if (!placed) {
    *error = "cannot run the plant on processor " + std::to_string(processors.front()) + " and the others set aside";
    return nullptr;
  }
  if (!plant->m_child->Started()) {
    *error = "cannot start " + program + ": " + plant->m_child->StartError();
    return nullptr;
  }
  // The file's appearance is the plant's sign that it is up, so no query is sent to one still
  // starting.
  if (!plant->m_child->WaitWhileRunning([&] { return test::FileExists(ready); }, std::chrono::seconds(5))) {
    *error = program + " did not become ready";
    return nullptr;
  }
  return plant;
}

Plant::~Plant() {
  // The child goes before its files, because it could still be writing them and rmdir removes only
  // an empty folder.
  if (m_child) m_child->Stop(SIGTERM, std::chrono::seconds(2));
  m_child.reset();
  std::remove(Notes().c_str());
  std::remove((m_dir + "/ready").c_str());
  ::rmdir(m_dir.c_str());
}

std::optional<long long> Plant::SentInBurst(std::size_t bursts, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // "answered a query from ADDRESS:PORT with N reports in ..."
    std::ifstream in(Notes());
    // Each round reads the notes from the beginning, so seen covers the whole run: with bursts at
    // 2, the third finished burst ends the wait.
    std::size_t seen = 0;
    long long last = -1;
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(" with ");
      if (line.find("answered a query") == std::string::npos || at == std::string::npos) continue;
      ++seen;
      // Skips the 6 characters of " with ", so that atoll starts at the number: " with 250
      // reports" gives 250.
      last = std::atoll(line.c_str() + at + 6);
    }
    if (seen > bursts) return last;
    // Tested after the notes are read, so even a limit of zero looks once.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

DeviceReport SyntheticReport(std::size_t i) {
  DeviceReport r = sample::Report();
  const auto b = [i](int shift) { return static_cast<std::uint8_t>((i >> shift) & 0xFF); };
  r.params.address = {10, b(16), b(8), b(0)};
  r.params.gateway = {10, b(16), b(8), 1};
  r.params.workMode = static_cast<std::uint8_t>(i % 4);
  r.params.hostAddress = {10, b(16), b(8), 254};
  r.mac = {0, 26, 255, b(16), b(8), b(0)};
  // Computed last, once the fields it is taken over have their final values.
  r.checksum = FrameChecksum(kReportSize, ComposeReport(r).data());
  return r;
}

DeviceListWindow::DeviceListWindow() : m_window(std::make_unique<QWidget>()) {
  m_window->resize(1200, 700);
  // The host must have its widget before the list is created as its child.
  m_host.Attach(m_window.get());
  m_list.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT, m_window->rect(), &m_host, 1);
  m_list.SetBkColor(RGB(177, 151, 240));
  m_list.SetTextBkColor(RGB(177, 151, 240));
  m_list.SetTextColor(RGB(0, 0, 0));
  m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
  for (int c = 0; c < kColumnCount; ++c) {
    m_list.InsertColumn(c, QString::fromUtf8(kColumns[c].heading), LVCFMT_LEFT, 100);
  }
  for (int c = 0; c < kColumnCount; ++c) {
    // Columns with a width of 0 are hidden once all are in; the others keep the 100 they were
    // inserted with, not their width from kColumns.
    if (kColumns[c].width == 0) m_list.SetColumnWidth(c, 0);
  }
  m_window->show();
}

// Gives the widget back to its owner m_window, which is declared first and so is destroyed last,
// after the list and the host.
DeviceListWindow::~DeviceListWindow() { m_host.Detach(); }

QWidget* DeviceListWindow::Viewport() const {
  // The cast gives null when the list's handle is not an item view, and the caller then gets null
  // too.
  auto* view = qobject_cast<QAbstractItemView*>(m_list.GetSafeHwnd());
  return view ? view->viewport() : nullptr;
}

}  // namespace ombrel::bench
