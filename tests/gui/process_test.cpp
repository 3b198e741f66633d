// The framework's program as a process, seen from outside: how termination
// signals end it when its UI thread is stuck (the clean end by one signal is
// the lab's exit tests' matter); that a file named on its command line keeps
// its bytes and that a FIFO there is refused at once; and the line that says
// a font for its Chinese texts is missing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/Hex.h"

namespace {

using namespace std::chrono_literals;
using ombrel::test::ChildProcess;
using ombrel::test::Clock;

constexpr auto kGrace = 2000ms;
const std::string kFontLine =
    "No installed font covers Simplified Chinese, so the texts show as boxes: install one (the Debian package "
    "fonts-wqy-microhei)\n";

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/framework-process-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    std::filesystem::create_directories(m_dir + "/runtime");
    std::filesystem::permissions(m_dir + "/runtime", std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  // The child with a home of its own, on the offscreen platform.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments, std::vector<std::string> env = {}) {
    std::vector<std::string> argv{FRAMEWORK_CHILD};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    for (const std::string& e : {std::string("QT_QPA_PLATFORM=offscreen"), "HOME=" + m_dir, "XDG_CONFIG_HOME=" + m_dir + "/config",
                                 "XDG_RUNTIME_DIR=" + m_dir + "/runtime"})
      env.push_back(e);
    const std::string run = std::to_string(++m_runs);
    return std::make_unique<ChildProcess>(argv, env, m_dir + "/out." + run, m_dir + "/err." + run);
  }

  // Until its standard output has `line`, within a bound.
  static bool WaitForLine(ChildProcess& child, const std::string& line) {
    return child.WaitWhileRunning([&] { return child.Out().find(line + "\n") != std::string::npos; }, 30s);
  }

  std::string m_dir;
  int m_runs = 0;
};

TEST_F(ProcessTest, ASecondSignalEndsAStuckProgramOnceTheGraceIsOver) {
  struct Case {
    const char* what;
    int first, second;  // two different ones: the same one twice at once may arrive as one
    std::chrono::milliseconds gap;  // from the first signal to the second
  };
  for (const Case& c : {Case{"second signal after the grace", SIGTERM, SIGINT, kGrace + 500ms},
                        Case{"second signal at once", SIGINT, SIGTERM, 0ms}}) {
    SCOPED_TRACE(c.what);
    const std::string fifo = m_dir + "/never-opened-" + std::to_string(m_runs);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto child = Start({}, {"FRAMEWORK_CHILD_BLOCK=" + fifo});
    ASSERT_TRUE(WaitForLine(*child, "blocking")) << child->Err();
    const auto first = Clock::now();
    child->Signal(c.first);
    if (c.gap > 0ms) {
      ASSERT_FALSE(child->WaitExit(c.gap)) << "the first signal alone ended a program whose UI thread is stuck";
    }
    child->Signal(c.second);
    const auto status = child->WaitExit(20s);
    ASSERT_TRUE(status) << "still running after two signals";
    // Ended by a signal itself; which of the two, when they came together, is the kernel's order.
    const std::string how = ChildProcess::Describe(*status);
    EXPECT_TRUE(how == "signal " + std::to_string(c.second) || (c.gap == 0ms && how == "signal " + std::to_string(c.first)))
        << how;
    EXPECT_GE(child->EndedAt() - first, kGrace) << "ended before the first signal's grace was over";
  }
}

TEST_F(ProcessTest, AFileNameFromTheCommandLineKeepsItsBytes) {
  const std::string name = "caf\xe9.txt";
  std::ofstream(m_dir + "/" + name) << "x";
  auto opened = Start({m_dir + "/" + name});
  ASSERT_TRUE(WaitForLine(*opened, "running")) << opened->Out() << opened->Err();
  EXPECT_EQ(opened->Out(), "opened " + ombrel::test::Hex(m_dir + "/" + name, "") + "\nrunning\n");
  opened->Signal(SIGTERM);
  ASSERT_TRUE(opened->WaitExit(20s));

  auto missing = Start({m_dir + "/missing-" + name});
  const auto status = missing->WaitExit(30s);
  ASSERT_TRUE(status) << "still running after a file that cannot be opened";
  EXPECT_EQ(ChildProcess::Describe(*status), "exit 1");
  EXPECT_EQ(missing->Out(), "box 无法打开文档“missing-caf\xef\xbf\xbd.txt”。\n");
}

TEST_F(ProcessTest, AFifoOnTheCommandLineIsRefusedWithoutWaiting) {
  const std::string fifo = m_dir + "/pipe.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto child = Start({fifo});
  const auto status = child->WaitExit(30s);
  ASSERT_TRUE(status) << "still running: it waits on the FIFO";
  EXPECT_EQ(ChildProcess::Describe(*status), "exit 1");
  EXPECT_EQ(child->Out(), "box 无法打开文档“pipe.fifo”。\n");
}

TEST_F(ProcessTest, AMissingChineseFontIsNamedInOneLine) {
  // A font configuration with one empty font folder: no font at all.
  std::filesystem::create_directories(m_dir + "/fonts");
  std::ofstream(m_dir + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                       << "<fontconfig><dir>" << m_dir << "/fonts</dir><cachedir>" << m_dir
                                       << "/fontcache</cachedir></fontconfig>\n";
  auto bare = Start({m_dir + "/absent"}, {"FONTCONFIG_FILE=" + m_dir + "/fonts.conf"});
  ASSERT_TRUE(bare->WaitExit(30s));
  const std::string err = bare->Err();
  const auto at = err.find(kFontLine);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(kFontLine, at + 1), std::string::npos) << "said more than once";

  // And nothing said where one is installed.
  const auto families = ombrel::test::RunToEnd({"fc-list", ":lang=zh-cn", "family"}, 30s);
  if (!families.Exited(0)) GTEST_SKIP() << "fc-list is missing: cannot tell whether this machine has a Chinese font";
  if (families.out.empty()) GTEST_SKIP() << "this machine has no Chinese font (scripts/setup installs fonts-wqy-microhei)";
  auto fonted = Start({m_dir + "/absent"});
  ASSERT_TRUE(fonted->WaitExit(30s));
  EXPECT_EQ(fonted->Err().find(kFontLine), std::string::npos) << fonted->Err();
}

}  // namespace
