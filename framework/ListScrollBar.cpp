#include "framework/ListScrollBar.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <vector>

namespace {

// Rows of the bar about one end of the slider that a move of that end redraws
// (its rounded corner and border), from `a` to `b`; none if it did not move.
QRegion EndBand(int a, int b, int width) {
  constexpr int kCorner = 4;
  if (a == b) return {};
  const int top = std::min(a, b) - kCorner;
  return QRect(0, top, width, std::max(a, b) + kCorner - top + 1);
}

// Qt's raster engine splits a fill of 96 spans or more among its paint
// threads, waking them for a few microseconds' work. A fill gives a span a
// line, a line along the width a span a pixel, and an outline's lines go
// together: pieces of at most 32 by 64 device pixels stay under it.
constexpr QSize kPiece(32, 64);

bool IsPiece(QSize size) { return size.width() <= kPiece.width() && size.height() <= kPiece.height(); }

// `region` cut into pieces.
std::vector<QRect> Pieces(const QRegion& region) {
  std::vector<QRect> pieces;
  for (const QRect& r : region) {
    for (int top = r.top(); top <= r.bottom(); top += kPiece.height()) {
      for (int left = r.left(); left <= r.right(); left += kPiece.width())
        pieces.emplace_back(left, top, std::min(kPiece.width(), r.right() + 1 - left),
                            std::min(kPiece.height(), r.bottom() + 1 - top));
    }
  }
  return pieces;
}

}  // namespace

void AfxListScrollBar::sliderChange(SliderChange change) {
  if (!isVisible() || change == SliderOrientationChange) return QScrollBar::sliderChange(change);
  const Look now = CurrentLook();
  if (now == m_painted) return;
  const auto& [slider, atStart, atEnd] = now;
  const auto& [painted, paintedAtStart, paintedAtEnd] = m_painted;
  // A slider that only grew, shrank or moved changes the bar about its ends
  // alone: the rest is painted again as it was.
  if (orientation() != Qt::Vertical || atStart != paintedAtStart || atEnd != paintedAtEnd || !painted.isValid() ||
      painted.left() != slider.left() || painted.width() != slider.width())
    return QScrollBar::sliderChange(change);
  update(EndBand(painted.top(), slider.top(), width()) + EndBand(painted.bottom(), slider.bottom(), width()));
}

void AfxListScrollBar::paintEvent(QPaintEvent* event) {
  m_painted = CurrentLook();
  const QRegion& region = event->region();
  if (region.rectCount() == 1 && IsPiece(region.boundingRect().size() * devicePixelRatio()))
    return QScrollBar::paintEvent(event);
  // The engine's system clip is where this paint may draw, in device pixels;
  // each piece narrows it for one paint of the whole bar.
  QPaintEngine* engine = nullptr;
  QRegion clip;
  {
    const QPainter probe(this);
    engine = probe.paintEngine();
    if (engine) clip = engine->systemClip();
  }
  const std::vector<QRect> pieces = Pieces(clip);
  // A paint whose engine is not clipped to its region (a painter shared with
  // a render) is left to the bar as it is.
  if (!engine || pieces.size() <= 1 || clip.boundingRect().size() != region.boundingRect().size() * devicePixelRatio())
    return QScrollBar::paintEvent(event);
  for (const QRect& piece : pieces) {
    engine->setSystemClip(piece);
    QScrollBar::paintEvent(event);
  }
  engine->setSystemClip(clip);
}

AfxListScrollBar::Look AfxListScrollBar::CurrentLook() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
  return {slider, value() == minimum(), value() == maximum()};
}
