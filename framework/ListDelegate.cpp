#include "framework/ListDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace {

// The colour group the style picks for an item.
QPalette::ColorGroup GroupOf(const QStyleOptionViewItem& option) {
  // The widget's own state counts when there is one; the option's flag only stands in for it.
  const bool enabled = option.widget ? option.widget->isEnabled() : (option.state & QStyle::State_Enabled);
  if (!enabled) return QPalette::Disabled;
  return (option.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
}

// Fills a cell's background as the style does, its colour without a brush built for it.
void FillBackground(QPainter* painter, const QRect& rect, const QVariant& background) {
  if (background.metaType() == QMetaType::fromType<QColor>()) {
    painter->fillRect(rect, *static_cast<const QColor*>(background.constData()));
  } else if (background.canConvert<QBrush>()) {
    painter->fillRect(rect, qvariant_cast<QBrush>(background));
  }
}

void Prepare(QStaticText& staticText, const QString& text, const QFont& font) {
  staticText.setText(text);
  staticText.setTextFormat(Qt::PlainText);  // a text that looks like markup is still shown as it is
  staticText.prepare(QTransform(), font);
}

}  // namespace

AfxListDelegate::PreparedText& AfxListDelegate::Prepared(const QString& text, const QFont& font) const {
  if (font != m_font) {
    m_prepared.clear();
    m_order.clear();
    m_font = font;
  }
  auto found = m_prepared.find(text);
  if (found != m_prepared.end()) return *found;
  // The oldest goes, one for each new one: freeing them all at once took a
  // burst's paint several milliseconds.
  if (m_prepared.size() >= kMaxTexts) {
    m_prepared.remove(m_order.front());
    m_order.pop_front();
  }
  m_order.push_back(text);
  PreparedText prepared;
  prepared.plain = std::none_of(text.begin(), text.end(), [](QChar c) {
    return c.unicode() < 0x20 || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
  });
  Prepare(prepared.text, text, font);
  prepared.width = prepared.text.size().width();
  return *m_prepared.insert(text, std::move(prepared));
}

const QStaticText& AfxListDelegate::Elided(PreparedText& prepared, const QString& text, const QFont& font,
                                           Qt::TextElideMode mode, int width) {
  // One cut copy is kept per text, so the same text in columns 50 and 80 wide is cut anew at each
  // change. The first call always cuts: elideMode starts as ElideNone, with which paint never
  // comes here.
  if (prepared.elidedWidth != width || prepared.elideMode != mode) {
    Prepare(prepared.elided, QFontMetrics(font).elidedText(text, mode, width), font);
    prepared.elidedWidth = width;
    prepared.elideMode = mode;
  }
  return prepared.elided;
}

int AfxListDelegate::Margin(const QStyleOptionViewItem& option) const {
  const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  if (style != m_marginStyle) {
    m_margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
    m_marginStyle = style;
  }
  return m_margin;
}

const QPen& AfxListDelegate::TextPen(const QColor& color) const {
  if (m_textPen.color() != color) m_textPen = QPen(color);
  return m_textPen;
}

void AfxListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (option.rect.width() <= 0 || option.rect.height() <= 0) return;  // a hidden column: the style would clip it all
  constexpr QStyle::State kStandard = QStyle::State_HasFocus | QStyle::State_MouseOver | QStyle::State_Editing;
  if ((option.state & kStandard) || option.direction != Qt::LeftToRight) {
    return QStyledItemDelegate::paint(painter, option, index);
  }
  const QString text = index.data(Qt::DisplayRole).toString();
  PreparedText& prepared = Prepared(text, option.font);
  const int margin = Margin(option);
  const QRect textRect = option.rect.adjusted(margin, 0, -margin, 0);
  const bool fits = prepared.width <= textRect.width();
  if (!prepared.plain || (!fits && option.textElideMode == Qt::ElideNone)) {
    return QStyledItemDelegate::paint(painter, option, index);
  }
  const QStaticText& shown =
      fits ? prepared.text : Elided(prepared, text, option.font, option.textElideMode, textRect.width());

  const QPalette::ColorGroup group = GroupOf(option);
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) {
    painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
  } else {
    FillBackground(painter, option.rect, index.data(Qt::BackgroundRole));
  }
  if (text.isEmpty()) return;
  const QPen pen = painter->pen();
  painter->setPen(TextPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text)));
  const QFont font = painter->font();
  if (font != option.font) painter->setFont(option.font);
  // Placed as the style places a laid-out line: on whole pixels, its height cut to whole pixels.
  const int height = static_cast<int>(shown.size().height());
  painter->drawStaticText(QPoint(textRect.left(), textRect.top() + (textRect.height() - height) / 2), shown);
  painter->setPen(pen);
  if (font != option.font) painter->setFont(font);
}
