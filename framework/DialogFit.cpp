/*
 * Works out how much wider a dialog has to be for its texts and moves rectangles to match.
 * AfxTextExcess measures one control in its own font, AfxStripsFor reduces the demands to strips,
 * and AfxStretched and AfxStripsWidth apply them to rectangles and to the total width. Nothing is
 * kept between calls. Strip positions stay in the coordinates from before any widening, so a
 * rectangle must go in unstretched and only once.
 */
#include "framework/DialogFit.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <numeric>

namespace {
constexpr int kButtonPadding = 12;  // the frame and the space inside it, both sides
constexpr int kTitlePadding = 16;   // a group box title's indent and gap, both sides
constexpr int kEntryPadding = 4;    // a list entry's indent and a little room after it

// A strip at `left` pushes the whole span along without widening it, so it does not count; one at
// `right` moves the end alone, so it does.
int Covered(std::span<const AfxStrip> strips, int left, int right) {
  int sum = 0;
  for (const AfxStrip& s : strips) {
    if (s.x > left && s.x <= right) sum += s.width;
  }
  return sum;
}

int Shift(std::span<const AfxStrip> strips, int x) {
  int sum = 0;
  for (const AfxStrip& s : strips) {
    if (s.x <= x) sum += s.width;
  }
  return sum;
}

QString Shown(QString text) { return text.remove(QLatin1Char('&')); }

// The narrowest width at which a wrapping label's text fits its height.
int WrappedWidth(const QLabel& label, const QRect& place) {
  const QFontMetrics metrics(label.font());
  const auto fits = [&](int width) {
    return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, label.text()).height() <= place.height();
  };
  int low = place.width();
  int high = std::max(low, metrics.horizontalAdvance(label.text()));
  if (fits(low)) return low;
  // `low` is known to be too narrow and `high` is taken to fit, as the whole text on one line.
  // With 100 and 108 and a true need of 103, the tries are 104, 102 and 103, and 103 is returned.
  while (low + 1 < high) {
    const int middle = (low + high) / 2;
    (fits(middle) ? high : low) = middle;
  }
  return high;
}

int NeededWidth(const QWidget* control, const QRect& place) {
  const QFontMetrics metrics(control->font());
  if (const auto* label = qobject_cast<const QLabel*>(control)) {
    if (label->text().isEmpty()) return 0;
    // Room for two lines or more means the label may wrap; a lower one must hold its text on a
    // single line.
    return place.height() >= 2 * metrics.height() ? WrappedWidth(*label, place)
                                                  : metrics.horizontalAdvance(label->text());
  }
  if (const auto* button = qobject_cast<const QPushButton*>(control)) {
    return metrics.horizontalAdvance(Shown(button->text())) + kButtonPadding;
  }
  if (const auto* group = qobject_cast<const QGroupBox*>(control)) {
    return metrics.horizontalAdvance(Shown(group->title())) + kTitlePadding;
  }
  if (const auto* list = qobject_cast<const QListWidget*>(control)) {
    int widest = 0;
    for (int i = 0; i < list->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(list->item(i)->text()));
    if (!widest) return 0;
    // The scroll bar's width is reserved whenever the policy lets one appear, whether or not it
    // shows now.
    const int scrollBar = list->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
                              ? 0
                              : list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    return widest + kEntryPadding + 2 * list->frameWidth() + scrollBar;
  }
  return 0;
}
}  // namespace

std::vector<AfxStrip> AfxStripsFor(std::vector<AfxWidthDemand> demands) {
  // Going by right edge lets a strip serve later spans that reach over it. Spans 0 to 50 lacking
  // 10 and 20 to 80 lacking 15 give a strip of 10 at 50, then only 5 at 80: 15 pixels in total,
  // not 25.
  std::sort(demands.begin(), demands.end(), [](const auto& a, const auto& b) { return a.right < b.right; });
  std::vector<AfxStrip> strips;
  for (const AfxWidthDemand& d : demands) {
    const int missing = d.extra - Covered(strips, d.left, d.right);
    if (missing > 0) strips.push_back({d.right, missing});
  }
  return strips;
}

QRect AfxStretched(const QRect& place, std::span<const AfxStrip> strips) {
  const int left = place.left() + Shift(strips, place.left());
  // The exclusive end, not QRect::right(), which is one less and would miss a strip standing
  // exactly at the edge. With strips of 10 at 50 and 5 at 80, a place at 20 of width 60 keeps its
  // left and becomes 75 wide.
  const int end = place.left() + place.width();
  return QRect(left, place.top(), end + Shift(strips, end) - left, place.height());
}

int AfxStripsWidth(std::span<const AfxStrip> strips) {
  return std::accumulate(strips.begin(), strips.end(), 0, [](int sum, const AfxStrip& s) { return sum + s.width; });
}

int AfxTextExcess(const QWidget* control, const QRect& place) {
  return std::max(0, NeededWidth(control, place) - place.width());
}
