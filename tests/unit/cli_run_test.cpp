// The command line's outcomes that need no network: every case here ends
// before a socket is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/CarryOut.h"
#include "cli/Commands.h"
#include "cli/ReadPlan.h"
#include "cli/Run.h"
#include "platform/Socket.h"

namespace ombrel::cli {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// An unnamed file that disappears once closed; the owner closes it at the end of its scope.
File Temporary() { return File(std::tmpfile(), &std::fclose); }

// The rewind also writes out what is still buffered and is required between writing and reading
// the same stream. The loop ends when fread returns zero bytes.
std::string Contents(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
  return text;
}

struct Ran {
  int status;
  std::string out, err;
};

// The status says whether the list is known to be whole; a script acts on it.
TEST(DiscoverStatus, FollowsWhatWasHeardAndAsked) {
  struct Case {
    const char* what;
    DiscoverSummary summary;
    int status;
  };
  const Case cases[] = {
      {"heard some, nothing asked", {3, 0, 0, false}, kExitOk},
      {"heard nothing", {0, 0, 0, false}, kExitUnknown},
      {"expect met", {5, 5, 0, false}, kExitOk},
      {"more than expected", {6, 5, 0, false}, kExitOk},
      {"expect short", {4, 5, 0, false}, kExitUnknown},
      {"drops without --expect: the list may be short", {3, 0, 12, false}, kExitUnknown},
      {"drops, but --expect met", {5, 5, 12, false}, kExitOk},
      {"drops and expect short", {4, 5, 12, false}, kExitUnknown},
      {"interrupted with a whole list", {5, 5, 0, true}, kExitInterrupted},
      {"interrupted having heard nothing", {0, 0, 0, true}, kExitInterrupted},
      {"addresses of --range not asked: the list may be short", {3, 0, 0, false, 200}, kExitUnknown},
      {"addresses not asked, but --expect met", {5, 5, 0, false, 200}, kExitOk},
  };
  for (const Case& c : cases) EXPECT_EQ(DiscoverStatus(c.summary), c.status) << c.what;
}

// Runs a command line in this process, with temporary files in place of the standard streams.
// Streams borrows the raw pointers, so both owners must live until their contents are read in the
// return statement.
Ran RunCli(const std::vector<std::string>& args, std::FILE* in = nullptr) {
  File out = Temporary(), err = Temporary();
  Streams s;
  s.in = in;
  s.out = out.get();
  s.err = err.get();
  const int status = Execute(ParseCommandLine(args), s);
  return {status, Contents(out.get()), Contents(err.get())};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Execute, StatusesBeforeTheNetwork) {
  // The err text is a part of the message, not the whole of it, so wording around it may change.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"--version"}, kExitOk, ""},
      {{"help"}, kExitOk, ""},
      {{}, kExitUsage, "no command given"},
      {{"discover", "--wait", "soon"}, kExitUsage, "--wait"},
      {{"set-params", "--target", "198.18.1.10", "--baud", "1200"}, kExitUsage, "--baud"},
      {{"apply", "--plan", "/nonexistent/plan.csv"}, kExitUsage, "cannot read the plan /nonexistent/plan.csv: No such file"},
  };
  for (const auto& c : cases) {
    // The size checks come first because one case has no arguments to index.
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Ran ran = RunCli(c.args);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    EXPECT_TRUE(Has(ran.err, c.err)) << ran.err;
  }
}

TEST(Execute, OutputThatCannotBeWrittenIsALocalFailure) {
  // "r+" never creates: a missing device must not become a file under /dev.
  struct stat st {};
  if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "needs the device /dev/full";
  // Writing to this device fails with "no space left". The stream may hold text in its buffer, so
  // the failure may show only when it is flushed.
  File full(std::fopen("/dev/full", "r+"), &std::fclose);
  ASSERT_TRUE(full);
  File err = Temporary();
  Streams s;
  s.out = full.get();
  s.err = err.get();
  EXPECT_EQ(Execute(ParseCommandLine({"help"}), s), kExitLocal);
  EXPECT_TRUE(Has(Contents(err.get()), "cannot write the output: No space left on device")) << Contents(err.get());
}

TEST(Execute, PlansAreBoundedWhateverTheirSource) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct stat st {};
  // A device reports no useful size, so the limit has to be noticed while reading; the message
  // therefore names the limit but no size.
  if (::stat("/dev/zero", &st) == 0 && S_ISCHR(st.st_mode)) {
    const Ran endless = RunCli({"apply", "--plan", "/dev/zero"});
    EXPECT_EQ(endless.status, kExitUsage);
    EXPECT_TRUE(Has(endless.err, "the plan /dev/zero holds more than the 16 MiB a plan may hold")) << endless.err;
  }
  // A sparse file past the limit: its size is named.
  const std::string big = dir.filePath("big.csv").toStdString();
  { std::ofstream(big) << "target,baud\n"; }
  // The stream above is closed by its block before the file is extended. The new length is 16 *
  // 1024 * 1024 + 1 = 16777217 bytes, one more than allowed.
  ASSERT_EQ(::truncate(big.c_str(), kPlanLimit + 1), 0);
  const Ran sized = RunCli({"apply", "--plan", big});
  EXPECT_EQ(sized.status, kExitUsage);
  EXPECT_TRUE(Has(sized.err, "holds 16777217 bytes (16 MiB), more than the 16 MiB")) << sized.err;

  // An endless pipe on standard input: the reading stops at the limit.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child closes its copy of the read end and the parent its copy of the write end. Otherwise
  // the child would itself count as a reader and never see a broken pipe.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(fds[0]);
    const std::string line = "198.18.1.10,9600\n";
    while (::write(fds[1], line.data(), line.size()) > 0) {
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  File in(::fdopen(fds[0], "r"), &std::fclose);
  const Ran piped = RunCli({"apply", "--plan", "-"}, in.get());
  // This has to come before waitpid: while the read end is open, the child can block on a full
  // pipe and the wait would not return.
  in.reset();  // the writer ends on its broken pipe
  EXPECT_EQ(piped.status, kExitUsage);
  EXPECT_TRUE(Has(piped.err, "the plan on standard input holds more than the 16 MiB")) << piped.err;
  EXPECT_TRUE(piped.out.empty());
  ::waitpid(writer, nullptr, 0);
}

TEST(Execute, PlanNamesAndTextsAreEchoedSafely) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The name is not UTF-8; the file must still be read, and named readably.
  const std::string name = dir.path().toStdString() + "/caf\xe9.csv";
  { std::ofstream(name) << "target,\x1b[2J" << std::string(200, 'x') << "\n"; }
  const Ran ran = RunCli({"apply", "--plan", name});
  EXPECT_EQ(ran.status, kExitUsage);
  // The bad byte E9 becomes the replacement character, EF BF BD in UTF-8, and the escape character
  // from the file becomes the four visible characters \x1b.
  EXPECT_TRUE(Has(ran.err, "caf\xef\xbf\xbd.csv line 1: unknown column '\\x1b[2J")) << ran.err;
  EXPECT_FALSE(Has(ran.err, "cannot read"));
  EXPECT_FALSE(Has(ran.err, "\x1b"));
  // Of the 200 x's at least fifty must be left before the ellipsis, which shows that the name was
  // shortened but not dropped.
  EXPECT_TRUE(Has(ran.err, std::string(50, 'x') + "…'")) << ran.err;
  ::unlink(name.c_str());  // the folder's own removal goes by UTF-8 names and would leave it

  File in = Temporary();
  std::fputs("target\n", in.get());
  // Puts the position back to the start, since the command reads from where the stream stands.
  std::rewind(in.get());
  const Ran stdinPlan = RunCli({"apply", "--plan", "-"}, in.get());
  EXPECT_EQ(stdinPlan.status, kExitUsage);
  EXPECT_TRUE(Has(stdinPlan.err, "standard input line 1: the plan holds no change")) << stdinPlan.err;
}

TEST(Execute, SocketErrorsInTheSystemsWords) {
  // The expected numbers and wording are those of Linux, whatever values the platform's constants
  // have.
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {platform::WSAENETUNREACH, "Network is unreachable (errno 101)"},
      {platform::WSAEADDRINUSE, "Address already in use (errno 98)"},
      {platform::WSAEACCES, "Permission denied (errno 13)"},
      {platform::WSAEHOSTUNREACH, "No route to host (errno 113)"},
      {EPIPE, "Broken pipe (errno 32)"},  // a code the platform passes through as the system gave it
  };
  for (const auto& c : cases) EXPECT_EQ(SocketErrorText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace ombrel::cli
