// The program's own options, read before any window or socket exists.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/ProgramOptions.h"

namespace {

// Rewinds first because the writer left the position at the end. The character is held in an int
// so that EOF stays distinct from a 0xFF byte.
std::string Read(std::FILE* f) {
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

struct Case {
  std::vector<std::string> args;  // after the program's name
  int status;                     // -1: the run goes on
  const char* language;
  std::vector<std::string> passedOn;  // what the framework sees after the name
  const char* out;                    // begins with
  const char* err;                    // contains
};

// An option and its value are taken out wherever they stand: plan.txt --lang en passes on only
// plan.txt. A language read before --version is still reported, while a refused one leaves the
// language empty and ends with status 2.
const Case kCases[] = {
    {{}, -1, "", {}, "", ""},
    {{"--version"}, 0, "", {}, "Ombrel " OMBREL_VERSION "\n", ""},
    {{"--help"}, 0, "", {}, "Usage: ombrel [--lang en|zh] [FILE]\n", ""},
    {{"--lang", "en"}, -1, "en", {}, "", ""},
    {{"--lang=zh", "plan.txt"}, -1, "zh", {"plan.txt"}, "", ""},
    {{"plan.txt", "--lang", "en"}, -1, "en", {"plan.txt"}, "", ""},
    {{"plan.txt"}, -1, "", {"plan.txt"}, "", ""},
    {{"--lang", "en", "--version"}, 0, "en", {}, "Ombrel ", ""},
    {{"--lang", "fr"}, 2, "", {}, "", "--lang takes en or zh, not 'fr'"},
    {{"--lang="}, 2, "", {}, "", "--lang takes en or zh"},
    {{"--lang"}, 2, "", {}, "", "--lang needs a language"},
};

TEST(ProgramOptions, Table) {
  for (const Case& c : kCases) {
    std::vector<std::string> storage{"ombrel"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers are taken only after storage is complete; a string added later could move the
    // others and leave argv pointing at freed memory.
    for (auto& s : storage) argv.push_back(s.data());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const ProgramOptions o = ReadProgramOptions(static_cast<int>(argv.size()), argv.data(), out, err);
    const std::string name = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(o.exitStatus.value_or(-1), c.status) << name;
    EXPECT_EQ(o.language, c.language) << name;
    EXPECT_EQ(Read(out).substr(0, std::string(c.out).size()), c.out) << name;
    EXPECT_NE(Read(err).find(c.err), std::string::npos) << name;
    // The arguments are checked only when the run goes on.
    if (!o.exitStatus) {
      // Two more than the texts passed on: the program's name in front and the null pointer at the
      // end, as in a normal argv. For plan.txt alone that makes three.
      ASSERT_EQ(o.arguments.size(), c.passedOn.size() + 2) << name;
      EXPECT_EQ(o.arguments.front(), argv.front());
      for (std::size_t i = 0; i < c.passedOn.size(); ++i) EXPECT_EQ(o.arguments[i + 1], c.passedOn[i]) << name;
      EXPECT_EQ(o.arguments.back(), nullptr);
    }
    std::fclose(out);
    std::fclose(err);
  }
}

TEST(ProgramOptions, AnUnwritableOutputIsAFailure) {
  // Writes to /dev/full fail for lack of space, but a short text can sit in the stream's buffer,
  // so the failure shows only once it is flushed. It must then become exit status 1 with a message
  // on the error stream.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::FILE* err = std::tmpfile();
  char name[] = "ombrel", version[] = "--version";
  char* argv[] = {name, version};
  EXPECT_EQ(ReadProgramOptions(2, argv, full, err).exitStatus, 1);
  EXPECT_NE(Read(err).find("cannot write the output"), std::string::npos);
  std::fclose(full);
  std::fclose(err);
}

}  // namespace
