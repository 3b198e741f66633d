// How the real program ends, in the lab under an X server without a window
// manager (tests/lab/with-x), driven from outside as an operator or the system would:
// - under a flood, fifty times over, by the close box, by Exit in the File
//   menu and by SIGTERM: each run ends within 2 s of the request, status 0,
//   with no sanitizer report;
// - by SIGTERM or SIGINT while the receiver's message box is open over the
//   parameter dialog: the same clean end;
// - when its socket cannot be created: the opening's diagnostic line, a
//   non-zero status, no hang; and at any descriptor limit, no hang;
// - by SIGTERM at any moment of its start-up: never a hang or a crash.
//
// OMBREL_EXIT_CYCLES sets the number of cycles (default 50).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/lab/ProgramProbe.h"

namespace ombrel::lab {
namespace {

using namespace std::chrono_literals;

constexpr auto kExitBound = 2000ms;

enum class CloseBy { kCloseBox, kExit, kSigterm };
const char* Name(CloseBy how) {
  switch (how) {
    case CloseBy::kCloseBox: return "close box";
    case CloseBy::kExit: return "Exit";
    case CloseBy::kSigterm: return "SIGTERM";
  }
  return "?";
}

class ExitLab : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ns = Env("OMBREL_LAB_TERM_NS_1");
    if (m_ns.empty()) GTEST_SKIP() << "runs inside tests/lab/lab-run";
    if (Env("DISPLAY").empty()) GTEST_SKIP() << "needs an X server: run under tests/lab/with-x";
  }

  // The program on the X server, with the sanitizers' known leaks of system libraries suppressed.
  std::unique_ptr<ProgramUnderTest> Start(const std::string& name, std::vector<std::string> env = {}) {
    env.insert(env.begin(), {"QT_QPA_PLATFORM=xcb", "LSAN_OPTIONS=suppressions=" OMBREL_LSAN_SUPPRESSIONS
                                                    ":print_suppressions=0"});
    return std::make_unique<ProgramUnderTest>(OMBREL_PROGRAM, m_scratch.Sub(name), env);
  }

  bool X(std::vector<std::string> command, std::string* out = nullptr) {
    std::string err;
    const auto o = RunCommand(command, m_scratch.Sub("x"), 20s, &err);
    if (!o) ADD_FAILURE() << command[0] << " failed: " << err;
    if (o && out) *out = *o;
    return o.has_value();
  }

  bool WaitForWindows(pid_t pid, int count) {
    return X({OMBREL_CLOSE_WINDOW, "--windows", std::to_string(count), std::to_string(pid), "--wait-ms", "20000"});
  }

  bool Close(ProgramUnderTest& program, CloseBy how) {
    const std::string pid = std::to_string(program.Pid());
    switch (how) {
      case CloseBy::kCloseBox: return X({OMBREL_CLOSE_WINDOW, pid});
      case CloseBy::kExit: {
        std::string window;
        if (!X({OMBREL_CLOSE_WINDOW, "--find", pid}, &window)) return false;
        window.erase(window.find_last_not_of("\n") + 1);
        // File (文件(&F)), then Exit (退出(&T)), as the keyboard reaches them.
        return X({"/usr/bin/env", "xdotool", "windowfocus", "--sync", window, "key", "--delay", "150", "alt+f", "t"});
      }
      case CloseBy::kSigterm: program.Child().Signal(SIGTERM); return true;
    }
    return false;
  }

  // Waits for the end; the milliseconds from `asked`, or -1 when it did not end within 10 s.
  long long EndAfter(ProgramUnderTest& program, Clock::time_point asked) {
    const auto status = program.Child().WaitExit(10s);
    if (!status) return -1;
    EXPECT_EQ(test::ChildProcess::Describe(*status), "exit 0") << program.Child().Err().substr(0, 3000);
    EXPECT_EQ(program.SanitizerReport(), "");
    return std::chrono::duration_cast<std::chrono::milliseconds>(program.Child().EndedAt() - asked).count();
  }

  std::unique_ptr<test::ChildProcess> Flood(const std::string& name) {
    return std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/env", "ip", "netns", "exec", m_ns, OMBREL_FLOOD_SENDER, "--to",
                                 "198.18.1.1", "--count", "1000000000", "--seed", name},
        std::vector<std::string>{}, m_scratch.Sub("flood.out"), m_scratch.Sub("flood.err"));
  }

  std::string m_ns;
  Scratch m_scratch;
};

TEST_F(ExitLab, EveryWayOutEndsWithin2sUnderAFlood) {
  const long cycles = EnvNumber("OMBREL_EXIT_CYCLES", 50);
  std::map<std::string, std::vector<long long>> times;
  for (long i = 0; i < cycles; ++i) {
    const CloseBy how = static_cast<CloseBy>(i % 3);
    SCOPED_TRACE("cycle " + std::to_string(i) + ", " + Name(how));
    auto program = Start("cycle");
    ASSERT_TRUE(program->WaitForSocket(30s)) << program->Child().Err();
    ASSERT_TRUE(WaitForWindows(program->Pid(), 1));
    const auto flood = Flood(std::to_string(i + 1));
    // Closed while reports are arriving and being added.
    std::optional<RowDump> dump;
    const auto deadline = Clock::now() + 30s;
    while ((!dump || dump->rows.empty()) && Clock::now() < deadline) dump = program->Dump(30s);
    ASSERT_TRUE(dump && !dump->rows.empty()) << "no report of the flood became a row";

    const auto asked = Clock::now();
    ASSERT_TRUE(Close(*program, how));
    const long long ms = EndAfter(*program, asked);
    ASSERT_GE(ms, 0) << "still running 10 s after the " << Name(how);
    EXPECT_LE(ms, kExitBound.count());
    times[Name(how)].push_back(ms);
  }
  for (const auto& [how, ms] : times)
    std::printf("exit: %s: %zu runs, slowest %lld ms, fastest %lld ms\n", how.c_str(), ms.size(),
                *std::max_element(ms.begin(), ms.end()), *std::min_element(ms.begin(), ms.end()));
}

TEST_F(ExitLab, SigtermAtAnyMomentOfStartUpEndsIt) {
  // Before the program has set up its signal handling the signal's default
  // action ends it (nothing is open yet); from then on the end is the clean one.
  // Never a hang, never a crash, whenever the signal comes.
  for (int delayMs : {0, 2, 5, 10, 20, 40, 80, 160, 320, 640}) {
    SCOPED_TRACE("SIGTERM " + std::to_string(delayMs) + " ms after the start");
    ProgramUnderTest program(OMBREL_PROGRAM, m_scratch.Sub("early"));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const auto asked = Clock::now();
    program.Child().Signal(SIGTERM);
    const auto status = program.Child().WaitExit(10s);
    ASSERT_TRUE(status) << "still running 10 s after SIGTERM";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(program.Child().EndedAt() - asked);
    EXPECT_LE(ms, kExitBound);
    const std::string how = test::ChildProcess::Describe(*status);
    EXPECT_TRUE(how == "exit 0" || how == "signal 15") << how;
    EXPECT_EQ(program.SanitizerReport(), "");
    std::printf("exit: SIGTERM %d ms after the start: %s after %lld ms\n", delayMs, how.c_str(),
                static_cast<long long>(ms.count()));
  }
}

class SignalDuringMessageBox : public ExitLab, public ::testing::WithParamInterface<int> {};

TEST_P(SignalDuringMessageBox, EndsTheProgramCleanly) {
  const std::string ready = m_scratch.Sub("terminal.ready");
  test::ChildProcess terminal(test::InNetns(m_ns, {OMBREL_TERMINAL, "--ready-file", ready}), {},
                              m_scratch.Sub("terminal.out"), m_scratch.Sub("terminal.err"));
  ASSERT_TRUE(terminal.WaitWhileRunning([&] { return std::filesystem::exists(ready); }, 20s)) << terminal.Err();
  auto program = Start("box");
  ASSERT_TRUE(program->WaitForSocket(30s)) << program->Child().Err();
  ASSERT_TRUE(WaitForWindows(program->Pid(), 1));
  std::optional<RowDump> dump;
  const auto deadline = Clock::now() + 30s;
  while ((!dump || dump->rows.size() != 1) && Clock::now() < deadline) {
    dump = program->Dump(30s);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(dump && dump->rows.size() == 1) << "the terminal's report never became a row";

  // Double-click the row: the parameter dialog; Enter: Modify; the terminal's
  // success reply: the receiver's box over the dialog.
  std::string where;
  ASSERT_TRUE(X({"/usr/bin/env", "import", "-window", "root", "-depth", "8", "ppm:" + m_scratch.Sub("shot.ppm")}));
  ASSERT_TRUE(X({"/usr/bin/env", "python3", OMBREL_LIST_ROWS, m_scratch.Sub("shot.ppm")}, &where));
  int rows = 0, x = 0, y = 0;
  ASSERT_EQ(std::sscanf(where.c_str(), "%d %d %d", &rows, &x, &y), 3);
  ASSERT_EQ(rows, 1) << where;
  ASSERT_TRUE(X({"/usr/bin/env", "xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                 "--repeat", "2", "--delay", "80", "1"}));
  ASSERT_TRUE(WaitForWindows(program->Pid(), 2)) << "no parameter dialog after the double-click";
  ASSERT_TRUE(X({"/usr/bin/env", "xdotool", "key", "Return"}));
  ASSERT_TRUE(WaitForWindows(program->Pid(), 3)) << "no message box after the terminal's reply";

  const auto asked = Clock::now();
  program->Child().Signal(GetParam());
  const long long ms = EndAfter(*program, asked);
  ASSERT_GE(ms, 0) << "still running 10 s after the signal, with the box open";
  EXPECT_LE(ms, kExitBound.count());
  std::printf("exit: signal %d with the message box open: %lld ms\n", GetParam(), ms);
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, SignalDuringMessageBox, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST_F(ExitLab, NoSocketGivesTheDiagnosticAndANonZeroEnd) {
  // ASan must accept a library preloaded ahead of its own runtime.
  auto program = Start("nosocket", {"LD_PRELOAD=" OMBREL_NO_UDP_SOCKET, "ASAN_OPTIONS=verify_asan_link_order=0"});
  const auto status = program->Child().WaitExit(20s);
  ASSERT_TRUE(status) << "still running 20 s after its socket failed";
  EXPECT_NE(test::ChildProcess::Describe(*status), "exit 0");
  EXPECT_TRUE(WIFEXITED(*status)) << test::ChildProcess::Describe(*status);
  EXPECT_EQ(program->Child().Out(), "Error in socket:10024\n");
  EXPECT_EQ(program->SanitizerReport(), "");
}

TEST_F(ExitLab, NoDescriptorLimitMakesItHang) {
  // Whatever fails first at a low limit (the toolkit, the socket, the
  // sanitizers' own pipes), the program either ends by itself or runs and ends
  // on SIGTERM; it never hangs. Where the socket was the one to fail, the end
  // is a failure with its diagnostic line.
  for (long limit : {4, 8, 12, 16, 20, 24, 32}) {
    SCOPED_TRACE("descriptor limit " + std::to_string(limit));
    auto program = std::make_unique<ProgramUnderTest>(OMBREL_PROGRAM, m_scratch.Sub("limit"),
                                                      std::vector<std::string>{}, limit);
    auto status = program->Child().WaitExit(3s);
    if (!status) {
      program->Child().Signal(SIGTERM);
      status = program->Child().WaitExit(5s);
      ASSERT_TRUE(status) << "hangs: still running 5 s after SIGTERM";
    }
    if (program->Child().Out().find("Error in socket:") != std::string::npos) {
      EXPECT_NE(test::ChildProcess::Describe(*status), "exit 0");
    }
    std::printf("exit: descriptor limit %ld: %s%s\n", limit, test::ChildProcess::Describe(*status).c_str(),
                program->Child().Out().empty() ? "" : (", standard output: " + program->Child().Out()).c_str());
  }
}

}  // namespace
}  // namespace ombrel::lab
