// The child-process helper that every test starting a program relies on for
// its bounded waits and its clean end.

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

// Longer than the test's own time-out: a wait that does not end early fails the test.
constexpr auto kNever = 600s;

TEST(ChildProcess, CapturesOutputStatusAndTheEnvironmentItWasGiven) {
  ::setenv("OMBREL_CHILD_KEPT", "inherited", 1);
  ::setenv("OMBREL_CHILD_REPLACED", "old", 1);
  // Both variables must be set before the child is constructed, because the constructor builds the
  // child's environment from this process's at that moment. The inherited OMBREL_CHILD_REPLACED
  // entry is dropped since the list names it, so the shell sees one value for it, "new".
  ChildProcess child({"sh", "-c", "echo \"$OMBREL_CHILD_KEPT|$OMBREL_CHILD_REPLACED|$OMBREL_CHILD_ADDED\"; "
                                  "echo said >&2; exit 3"},
                     {"OMBREL_CHILD_REPLACED=new", "OMBREL_CHILD_ADDED=added"});
  ASSERT_TRUE(child.Started()) << child.StartError();
  const auto status = child.WaitExit(kNever);
  ASSERT_TRUE(status);
  EXPECT_EQ(ChildProcess::Describe(*status), "exit 3");
  EXPECT_EQ(child.Out(), "inherited|new|added\n");
  EXPECT_EQ(child.Err(), "said\n");
}

TEST(ChildProcess, ReadsTheInputItIsGiven) {
  char path[] = "/tmp/ombrel-child-input-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "fed\n", 4), 4);
  ::close(fd);
  // The child opens the path itself after the fork, so the file has to stay in place until the
  // wait below has returned; unlinking it earlier could make the child exit with 126.
  ChildProcess fed({"cat"}, {}, "", "", 0, path);
  ChildProcess unfed({"cat"});
  ASSERT_TRUE(fed.WaitExit(kNever));
  ASSERT_TRUE(unfed.WaitExit(kNever));  // an empty input, never the test's own
  EXPECT_EQ(fed.Out(), "fed\n");
  EXPECT_EQ(unfed.Out(), "");
  ::unlink(path);
}

TEST(ChildProcess, AProgramThatIsNotThereIsReportedAndNeverWaitedFor) {
  // The lookup in PATH comes back empty, so the constructor returns before the fork and the pid
  // stays -1. That is what lets the calls below return at once although their bound is 600
  // seconds.
  ChildProcess child({"ombrel-no-such-program"});
  EXPECT_FALSE(child.Started());
  EXPECT_NE(child.StartError().find("ombrel-no-such-program"), std::string::npos) << child.StartError();
  EXPECT_FALSE(child.WaitExit(kNever));
  EXPECT_FALSE(child.Stop(SIGTERM, kNever));

  // With no child there is no captured error output to show, so RunToEnd puts the start error into
  // `err`.
  const Ran ran = RunToEnd({"ombrel-no-such-program"}, kNever);
  EXPECT_FALSE(ran.status);
  EXPECT_NE(ran.err.find("not found"), std::string::npos) << ran.err;
}

TEST(ChildProcess, StopEndsAChildThatIgnoresTheSignal) {
  struct Case {
    const char* what;
    const char* script;
    std::chrono::milliseconds grace;  // short only where nothing but SIGKILL can end it
    std::string end;
  } cases[] = {
      {"obeys", "echo ready; while :; do sleep 0.05; done", 60s, "signal 15"},
      {"ignores", "trap '' TERM; echo ready; while :; do sleep 0.05; done", 100ms, "signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess child({"sh", "-c", c.script});
    // The script prints "ready" after its trap is in place. Without this wait SIGTERM could arrive
    // before the trap, and the "ignores" case would end with signal 15 instead of 9.
    ASSERT_TRUE(child.WaitWhileRunning([&] { return child.Out() == "ready\n"; }, kNever)) << child.Err();
    const auto status = child.Stop(SIGTERM, c.grace);
    ASSERT_TRUE(status);
    EXPECT_EQ(ChildProcess::Describe(*status), c.end);
    EXPECT_FALSE(child.Running());
  }
}

TEST(ChildProcess, AWaitForSomethingTheChildNeverDoesEndsWithTheChild) {
  ChildProcess child({"sh", "-c", "exit 0"});
  // The condition never holds, so the wait can end early only through Running() seeing the exit;
  // the condition is then asked once more and its false is returned.
  EXPECT_FALSE(child.WaitWhileRunning([] { return false; }, kNever));
  EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, WhatTheChildStartedEndsWithIt) {
  // The shell prints the pid of its background sleep and exits. The sleep stays in the child's
  // process group, which is killed when WaitExit sees the shell's end.
  ChildProcess child({"sh", "-c", "sleep 1000 & echo $!"});
  ASSERT_TRUE(child.WaitExit(kNever));
  const pid_t left = std::stoi(child.Out());
  // Killed, then reaped by whoever adopted it: gone, or a zombie until then.
  const auto state = [left] {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(left) + "/stat");
    // The state letter follows the program name, which is in parentheses and may itself contain
    // one, hence the search from the end. In "4242 (sleep) S 1" the letter two places after the
    // last ')' is 'S'. A process that is gone gives an empty text and counts as 'X'.
    const auto close = stat.rfind(')');
    return close == std::string::npos ? 'X' : stat.at(close + 2);
  };
  const auto deadline = Clock::now() + 60s;
  while (state() != 'X' && state() != 'Z' && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(state() == 'X' || state() == 'Z') << "still running: " << state();
}

TEST(ChildProcess, RunToEndKillsAChildThatOverruns) {
  // The status stays empty although the child is killed and reaped: RunToEnd keeps the result of
  // its bounded wait and drops that of Stop, so an overrun can't pass for a normal end.
  const Ran ran = RunToEnd({"sh", "-c", "exec sleep 1000"}, 100ms);
  EXPECT_FALSE(ran.status);
  EXPECT_FALSE(ran.Exited(0));
  const Ran quick = RunToEnd({"sh", "-c", "echo done"}, kNever);
  EXPECT_TRUE(quick.Exited(0));
  EXPECT_EQ(quick.out, "done\n");
}

}  // namespace
}  // namespace ombrel::test
