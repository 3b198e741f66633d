#include "framework/ListScrollBar.h"

#include <QRegion>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

namespace {

// Rows of the bar about one end of the slider that a move of that end redraws
// (its rounded corner and border), from `a` to `b`.
QRect EndBand(int a, int b, int width) {
  constexpr int kCorner = 4;
  const int top = std::min(a, b) - kCorner;
  return QRect(0, top, width, std::max(a, b) + kCorner - top + 1);
}

}  // namespace

void AfxListScrollBar::sliderChange(SliderChange change) {
  if (!isVisible() || change == SliderOrientationChange) return QScrollBar::sliderChange(change);
  const Look now = CurrentLook();
  if (now == m_painted) return;
  const auto& [slider, atStart, atEnd] = now;
  const auto& [painted, paintedAtStart, paintedAtEnd] = m_painted;
  // A slider that only grew, shrank or moved changes the bar about its ends
  // alone: the rest is painted again as it was, and a small paint spares the
  // fills of the whole bar (which Qt splits among its paint threads).
  if (orientation() != Qt::Vertical || atStart != paintedAtStart || atEnd != paintedAtEnd || !painted.isValid() ||
      painted.left() != slider.left() || painted.width() != slider.width())
    return QScrollBar::sliderChange(change);
  update(QRegion(EndBand(painted.top(), slider.top(), width())) +
         QRegion(EndBand(painted.bottom(), slider.bottom(), width())));
}

void AfxListScrollBar::paintEvent(QPaintEvent* event) {
  m_painted = CurrentLook();
  QScrollBar::paintEvent(event);
}

AfxListScrollBar::Look AfxListScrollBar::CurrentLook() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
  return {slider, value() == minimum(), value() == maximum()};
}
