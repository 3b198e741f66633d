// What the toolkit alone costs to show one row more, with none of the
// program's code: a plain widget the size of the device list in a 1200x700
// window, ticked by a timer, each tick doing one of these and no more:
//   wake    nothing but the event loop waking for the timer;
//   dot     a repaint of 8x8 pixels (the repaint's fixed cost);
//   row     a repaint of one row's band with its fourteen texts, nothing moved;
//   scroll  the list's pixels moved down by a row and the band painted: what a
//           row entering at the top of a still list needs at the least.
// Processor time of the whole process (every thread, Qt's painting pool among
// them) per tick, which is what bench/trickle counts per lone report.
//
//   floor [--ticks 50] [--rounds 3] [--gap-ms 200]
//
// Runs on any Qt platform, offscreen unless QT_QPA_PLATFORM says otherwise.

#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "bench/BenchSupport.h"

using namespace ombrel::bench;

namespace {

constexpr int kWidth = 1200, kHeight = 700;
// The device list's place in the window: below the menu, tool bar and
// heading, above the status bar.
constexpr QRect kList(0, 60, kWidth, 616);
constexpr int kRowHeight = 18, kColumns = 14, kColumnWidth = 100;

double ProcessMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Rows of fourteen short texts, as opaque as the list's viewport.
class Rows final : public QWidget {
 public:
  explicit Rows(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
  int first = 0;  // the number shown in the top row

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().base());
    const int top = event->rect().top() / kRowHeight;
    for (int row = top; row * kRowHeight <= event->rect().bottom(); ++row)
      for (int c = 0; c < kColumns; ++c)
        painter.drawText(QRect(c * kColumnWidth + 4, row * kRowHeight, kColumnWidth - 8, kRowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("198.18.%1.%2").arg((first - row) & 255).arg(c));
  }
};

struct Options {
  std::size_t ticks = 50, rounds = 3, gapMs = 200;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    std::vector<std::size_t> one;
    if (!ParseCounts(argv[i + 1], &one) || one.size() != 1 || one[0] == 0) return false;
    if (a == "--ticks") o->ticks = one[0];
    else if (a == "--rounds") o->rounds = one[0];
    else if (a == "--gap-ms") o->gapMs = one[0];
    else return false;
  }
  return argc % 2 == 1;
}

using Step = void (*)(Rows&);
const std::vector<std::pair<const char*, Step>> kSteps = {
    {"wake", [](Rows&) {}},
    {"dot", [](Rows& rows) { rows.update(0, 0, 8, 8); }},
    {"row", [](Rows& rows) { rows.update(0, 0, rows.width(), kRowHeight); }},
    {"scroll",
     [](Rows& rows) {
       ++rows.first;
       rows.scroll(0, kRowHeight);
     }},
};

// Processor ms per tick of `step`, over `ticks` ticks after a few to settle.
double Measure(Rows& rows, Step step, const Options& o) {
  QEventLoop loop;
  constexpr std::size_t kSettle = 5;
  std::size_t tick = 0;
  double start = 0, perTick = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (tick == kSettle) start = ProcessMs();
    if (tick == kSettle + o.ticks) {
      perTick = (ProcessMs() - start) / static_cast<double>(o.ticks);
      timer.stop();
      loop.quit();
      return;
    }
    ++tick;
    step(rows);
  });
  timer.start(static_cast<int>(o.gapMs));
  loop.exec();
  return perTick;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: floor [--ticks N] [--rounds N] [--gap-ms N]\n");
    return 2;
  }
  QWidget window;
  window.resize(kWidth, kHeight);
  Rows rows(&window);
  rows.setGeometry(kList);
  window.show();
  std::map<std::string, std::vector<double>> figures;
  for (std::size_t round = 0; round < o.rounds; ++round)
    for (const auto& [name, step] : kSteps) figures[name].push_back(Measure(rows, step, o));
  std::printf("%zu ticks %zu ms apart, %dx%d list in a %dx%d window, %zu rounds: processor ms per tick, "
              "fastest, median, slowest\n",
              o.ticks, o.gapMs, kList.width(), kList.height(), kWidth, kHeight, o.rounds);
  for (const auto& [name, step] : kSteps) {
    std::vector<double>& v = figures[name];
    std::sort(v.begin(), v.end());
    std::printf("%-8s %9.3f %9.3f %9.3f\n", name, v.front(), Median(v), v.back());
  }
  return 0;
}
