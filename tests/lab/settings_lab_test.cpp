// The real program with its settings file in every shape a user's folder may
// give it, started with a document to open so that it has a recent file to
// write at the end (and, with a file, opens no channel). A FIFO or a link to a
// device node in the settings file's place is neither read (start-up goes on
// and the UI thread answers) nor written (the node is there as it was after
// the end), and each is said in one line on standard error. A regular file, or
// a link to one, is read and written as before: the document heads the recent
// files, the one already listed follows, and a link stays a link.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/lab/ProgramProbe.h"

namespace ombrel::lab {
namespace {

using namespace std::chrono_literals;

const std::string kFolder = "/config/Local AppWizard-Generated Applications";
const std::string kList = "[Recent%20File%20List]\nFile1=/srv/kept.txt\n";

enum class Shape { kFifo, kLinkToDevice, kRegular, kLinkToRegular };

struct Case {
  const char* what;
  Shape shape;
  const char* kind;  // what the diagnostic lines call it; empty when there are none
};

std::string Identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "missing";
  return "type " + std::to_string(info.st_mode & S_IFMT) + " rdev " + std::to_string(info.st_rdev);
}

bool IsLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Until the process catches SIGUSR1, which asks it for its row dump: before
// that, the signal would end it.
bool WaitForDumpHandler(test::ChildProcess& child) {
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline && child.Running()) {
    std::ifstream status("/proc/" + std::to_string(child.Pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (SIGUSR1 - 1) & 1)) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Puts the shape at `file`; false when the machine cannot make it.
bool Make(Shape shape, const std::string& file) {
  const std::string beside = file + ".target";
  switch (shape) {
    case Shape::kFifo: return ::mkfifo(file.c_str(), 0600) == 0;
    case Shape::kLinkToDevice:
      // The null device's numbers in the test's own folder: nothing is lost if it is ever written.
      return ::mknod(beside.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 && ::symlink(beside.c_str(), file.c_str()) == 0;
    case Shape::kRegular: std::ofstream(file) << kList; return true;
    case Shape::kLinkToRegular:
      std::ofstream(beside) << kList;
      return ::symlink(beside.c_str(), file.c_str()) == 0;
  }
  return false;
}

class SettingsLab : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsLab, StartsEndsAndLeavesTheFileAsItShould) {
  if (Env("OMBREL_LAB_TERM_NS_1").empty()) GTEST_SKIP() << "runs inside tests/lab/lab-run";
  const Case& c = GetParam();
  Scratch scratch;
  const std::string dir = scratch.Sub("ombrel");
  std::filesystem::create_directories(dir + kFolder);
  const std::string file = dir + kFolder + "/Ombrel.ini";
  if (!Make(c.shape, file)) GTEST_SKIP() << "cannot make it here (mknod needs root): " << std::strerror(errno);
  const std::string before = Identity(file);

  const std::string document = dir + "/document.txt";
  std::ofstream(document) << "x";
  ProgramUnderTest program(OMBREL_PROGRAM, dir, {}, 0, {document});
  ASSERT_TRUE(WaitForDumpHandler(program.Child())) << "start-up never came so far\n" << program.Child().Err();
  ASSERT_TRUE(program.Dump(30s)) << "the UI thread does not answer\n" << program.Child().Err();
  program.Child().Signal(SIGTERM);
  const auto status = program.Child().WaitExit(30s);
  ASSERT_TRUE(status) << "still running 30 s after SIGTERM";
  EXPECT_EQ(test::ChildProcess::Describe(*status), "exit 0");

  const std::string err = program.Child().Err();
  if (*c.kind) {
    const std::string tail = "\"" + file + "\" is " + c.kind + ", not a regular file\n";
    EXPECT_NE(err.find("Settings not read: " + tail), std::string::npos) << err;
    EXPECT_NE(err.find("Settings not written: " + tail), std::string::npos) << err;
    EXPECT_EQ(Identity(file), before);
  } else {
    EXPECT_EQ(err.find("Settings not"), std::string::npos) << err;
    EXPECT_EQ(IsLink(file), c.shape == Shape::kLinkToRegular);
    EXPECT_NE(ReadWholeFile(file).find("File1=" + document + "\nFile2=/srv/kept.txt\n"), std::string::npos)
        << ReadWholeFile(file);
  }
  EXPECT_EQ(program.SanitizerReport(), "");
}

INSTANTIATE_TEST_SUITE_P(Shapes, SettingsLab,
                         ::testing::Values(Case{"FIFO", Shape::kFifo, "a FIFO"},
                                           Case{"LinkToADeviceNode", Shape::kLinkToDevice, "a character device"},
                                           Case{"RegularFile", Shape::kRegular, ""},
                                           Case{"LinkToARegularFile", Shape::kLinkToRegular, ""}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace ombrel::lab
