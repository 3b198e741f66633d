#pragma once
// How the list control draws a cell: a text is drawn from a laid-out copy kept
// by text (and, cut to fit with "…", by width), which spares the shaping of
// every text on every paint. A cell with focus or under the pointer, a line
// break or a right-to-left layout goes to the standard delegate; the fast path
// draws what the standard one draws, pixel for pixel.

#include <QFont>
#include <QHash>
#include <QPen>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <deque>

class AfxListDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  struct PreparedText {
    QStaticText text;
    qreal width = 0;
    bool plain = true;  // one line of printable characters
    // The text cut with "…" to the last width it did not fit.
    int elidedWidth = -1;
    Qt::TextElideMode elideMode = Qt::ElideNone;
    QStaticText elided;
  };
  PreparedText& Prepared(const QString& text, const QFont& font) const;
  static const QStaticText& Elided(PreparedText& prepared, const QString& text, const QFont& font,
                                   Qt::TextElideMode mode, int width);
  // Where a cell's text starts from its edges: the style's, asked once per style.
  int Margin(const QStyleOptionViewItem& option) const;
  // The pen a text is drawn with, one for every cell of a colour: the paint
  // engine sets a pen up again only when it is another pen.
  const QPen& TextPen(const QColor& color) const;

  // A paint shows a few hundred texts; the bound keeps a long list from holding them all.
  static constexpr qsizetype kMaxTexts = 4096;
  mutable QHash<QString, PreparedText> m_prepared;
  mutable std::deque<QString> m_order;  // the keys of m_prepared, oldest first
  mutable QFont m_font;
  mutable const QStyle* m_marginStyle = nullptr;
  mutable int m_margin = 0;
  mutable QPen m_textPen;
};
