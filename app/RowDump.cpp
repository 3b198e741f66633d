#include "app/RowDump.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "table/DeviceTable.h"

namespace {

int g_dumpPipe[2] = {-1, -1};

// Runs in signal context, where write is allowed but allocation and stdio are not. The pipe does
// not block, so a full one cannot hang the interrupted thread.
void OnDumpSignal(int) {
  const char byte = 1;
  if (::write(g_dumpPipe[1], &byte, 1) < 0) return;  // a dump already pending serves this one too
}

void PutEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
}

void Dump(const ombrel::DeviceTable& table, const std::string& path, long count) {
  const std::size_t rows = table.GetRowCount();
  std::string out = "dump " + std::to_string(count) + " rows " + std::to_string(rows) + "\n";
  for (std::size_t r = 0; r < rows; ++r) {
    for (int c = 0; c < ombrel::kColumnCount; ++c) {
      if (c) out += '\t';
      PutEscaped(out, table.GetRow(r).Text(c));
    }
    out += '\n';
  }
  // A reader never sees half a dump: write beside it, then rename over it.
  const std::string partial = path + ".partial";
  if (FILE* f = std::fopen(partial.c_str(), "wb")) {
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) == 0 && written) std::rename(partial.c_str(), path.c_str());
  }
}

}  // namespace

void InstallRowDump(const ombrel::DeviceTable& table) {
  const char* path = std::getenv("OMBREL_ROW_DUMP");
  // A second call keeps the pipe and target of the first.
  if (!path || !*path || g_dumpPipe[0] >= 0) return;
  if (::pipe2(g_dumpPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_dumpPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [&table, target = std::string(path)] {
    static long count = 0;
    char bytes[64];
    // Reads until the empty pipe answers -1, so several waiting signals become one dump and count
    // rises by one.
    while (::read(g_dumpPipe[0], bytes, sizeof bytes) > 0) {
    }
    Dump(table, target, ++count);
  });
  struct sigaction action {};
  action.sa_handler = OnDumpSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
}
