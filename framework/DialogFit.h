#pragma once
// Room for translated texts in a dialog laid out for other ones. Where a
// control's text needs more width than its template rectangle gives, the
// dialog grows by vertical strips inserted at chosen x positions: everything
// right of a strip moves right by its width, and a control that a strip
// crosses widens by it. Heights and vertical places never change, and the
// order of any two controls along x is kept, so nothing that did not overlap
// before overlaps after.

#include <QRect>
#include <span>
#include <vector>

class QWidget;

struct AfxStrip {
  int x;      // inserted just before this x
  int width;
};

// `extra` more pixels needed between `left` and `right` (exclusive).
struct AfxWidthDemand {
  int left, right;
  int extra;
};

// The fewest total pixels of strips that meet every demand: each demand gets
// what strips inside its span already give, and the rest at its right edge,
// where later demands can share it.
std::vector<AfxStrip> AfxStripsFor(std::vector<AfxWidthDemand> demands);

// `place` after the strips.
QRect AfxStretched(const QRect& place, std::span<const AfxStrip> strips);
int AfxStripsWidth(std::span<const AfxStrip> strips);

// Pixels that `control`'s text (a label's, a button's, a group box's title,
// a list's widest entry) needs beyond the width of `place`; 0 when it fits.
int AfxTextExcess(const QWidget* control, const QRect& place);
