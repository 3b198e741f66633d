// Cost per row of DeviceTable::AddReport with the device list attached, at
// several numbers of rows already present, on the UI thread and handed over
// from a worker as the receiver does, and the memory a row takes.
//
//   rows [--sizes 1000,10000,100000] [--batch 2000]
//
// Runs on any Qt platform; the offscreen one needs no display.

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "framework/UiThread.h"
#include "ui/UiBridgeImpl.h"

using namespace ombrel;
using namespace ombrel::bench;

namespace {

struct Options {
  std::vector<std::size_t> sizes{1000, 10000, 100000};
  std::size_t batch = 2000;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    std::vector<std::size_t> one;
    if (a == "--sizes") {
      if (!ParseCounts(v, &o->sizes)) return false;
    } else if (a == "--batch" && ParseCounts(v, &one) && one.size() == 1) {
      o->batch = one[0];
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

long long HeapBytes() { return static_cast<long long>(mallinfo2().uordblks + mallinfo2().hblkhd); }

// Hands `count` reports to the table from a worker, as many at once as the
// receiver hands over in a burst, while this (the UI) thread runs its events; answers the worker's time.
Clock::duration HandOver(CUiBridge& bridge, std::size_t count, std::size_t* next) {
  std::atomic<bool> finished{false};
  Clock::duration took{};
  const std::size_t from = *next;
  *next += count;
  std::thread worker([&] {
    const auto start = Clock::now();
    std::vector<DeviceReport> batch;
    for (std::size_t i = 0; i < count; i += batch.size()) {
      batch.clear();
      for (std::size_t k = i; k < count && batch.size() < kReportsHandedAtOnce; ++k)
        batch.push_back(SyntheticReport(from + k));
      bridge.AddReports(batch);
    }
    took = Clock::now() - start;
    finished = true;
  });
  while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  worker.join();
  return took;
}

// Adds reports until the table holds `rows`, letting the window catch up now and then as it would.
void FillTo(DeviceTable& table, std::size_t rows, std::size_t* next) {
  while (table.GetRowCount() < rows) {
    table.AddReport(SyntheticReport((*next)++));
    if (table.GetRowCount() % 4096 == 0) QCoreApplication::processEvents();
  }
  QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: rows [--sizes N,N,...] [--batch N]\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  DeviceTable table;
  DeviceListWindow list;
  table.AttachListener(&list.List());
  CUiBridge bridge(table);
  QCoreApplication::processEvents();

  // The bare hand-over: a worker hands empty changes over one after another, as the receiver does in a burst.
  {
    constexpr int kCalls = 20000;
    CUiHandOver handOver;
    std::atomic<bool> finished{false};
    Clock::duration took{};
    std::thread worker([&] {
      const auto start = Clock::now();
      for (int i = 0; i < kCalls; ++i) handOver.Run([] {});
      took = Clock::now() - start;
      finished = true;
    });
    while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    std::printf("hand-over of an empty change: %.3f us per call\n", Ms(took) * 1000.0 / kCalls);
  }

  std::printf("%10s %10s %12s %12s %10s %12s\n", "rows", "batch", "us/row", "vs first", "shown ms", "handed us");
  double first = 0;
  std::size_t next = 0;
  for (const std::size_t size : o.sizes) {
    table.Clear();
    FillTo(table, size, &next);
    // The batch lands on a list of `size` rows, one report at a time, and is
    // shown once, as a burst would be.
    const auto start = Clock::now();
    for (std::size_t i = 0; i < o.batch; ++i) table.AddReport(SyntheticReport(next++));
    const auto added = Clock::now();
    QCoreApplication::processEvents();
    const double shownMs = Ms(Clock::now() - added);
    const double perRow = Ms(added - start) * 1000.0 / static_cast<double>(o.batch);
    if (first == 0) first = perRow;
    // The same batch again, handed over: the receiver's path without the network.
    const double handed = Ms(HandOver(bridge, o.batch, &next)) * 1000.0 / static_cast<double>(o.batch);
    QCoreApplication::processEvents();
    std::printf("%10zu %10zu %12.3f %12.2f %10.2f %12.3f\n", size, o.batch, perRow, perRow / first, shownMs, handed);
    if (list.List().GetItemCount() != static_cast<int>(table.GetRowCount())) {
      std::fprintf(stderr, "rows: the list shows %d rows, the table holds %zu\n", list.List().GetItemCount(),
                   table.GetRowCount());
      return 1;
    }
  }

  // Memory: a cleared table against the same table holding the largest size.
  const std::size_t most = o.sizes.back();
  table.Clear();
  QCoreApplication::processEvents();
  malloc_trim(0);
  const long rssBefore = ResidentKiB(::getpid());
  const long long heapBefore = HeapBytes();
  FillTo(table, most, &next);
  const long rssAfter = ResidentKiB(::getpid());
  const long long heapAfter = HeapBytes();
  std::printf("memory per row at %zu rows: %.0f bytes resident, %.0f bytes of heap\n", most,
              static_cast<double>(rssAfter - rssBefore) * 1024.0 / static_cast<double>(most),
              static_cast<double>(heapAfter - heapBefore) / static_cast<double>(most));
  // Cleared as the program clears it (the table tells the list), with nothing trimmed by hand.
  table.Clear();
  QCoreApplication::processEvents();
  const long rssCleared = ResidentKiB(::getpid());
  std::printf("resident after clearing %zu rows: %ld KiB, before the fill %ld KiB (%+.1f %%; target within 10 %%); "
              "heap %+lld bytes\n",
              most, rssCleared, rssBefore, 100.0 * static_cast<double>(rssCleared - rssBefore) / static_cast<double>(rssBefore),
              HeapBytes() - heapBefore);
  return 0;
}
