#include "framework/ListBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {
// Every entry as tall as the list's item height, its text at the top left
// with a narrow indent as a list box draws it, so a tall entry still shows its
// text in a short box and a narrow box is not wasted on margins.
class ItemDelegate : public QStyledItemDelegate {
 public:
  explicit ItemDelegate(AfxListBoxView* view) : QStyledItemDelegate(view), m_view(view) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), m_view->ItemHeight()};
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    painter->save();
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(option.font);
    painter->drawText(option.rect.adjusted(kTextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
  }

 private:
  static constexpr int kTextIndent = 2;
  AfxListBoxView* m_view;
};
}  // namespace

AfxListBoxView::AfxListBoxView(QWidget* parent) : QListWidget(parent), m_itemHeight(fontMetrics().height()) {
  setItemDelegate(new ItemDelegate(this));
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The view follows the top index alone; a current entry must not scroll it.
  setAutoScroll(false);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (!m_settingRange) m_topIndex = value;
  });
}

int AfxListBoxView::InsertString(int index, const QString& text) {
  if (index < 0 || index > count()) index = count();
  insertItem(index, text);
  return index;
}

void AfxListBoxView::SetItemHeight(int height) {
  m_itemHeight = std::max(1, height);
  doItemsLayout();
  updateGeometries();
}

void AfxListBoxView::SetTopIndex(int index) {
  m_topIndex = std::clamp(index, 0, std::max(0, count() - 1));
  ApplyTopIndex();
}

int AfxListBoxView::VisibleCount() const { return std::max(1, viewport()->height() / m_itemHeight); }

void AfxListBoxView::ApplyTopIndex() {
  // The range that the base class computes keeps the last entry out of reach
  // when no entry fits whole; a list box scrolls until its last entry is on top.
  m_settingRange = true;
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, std::max(0, count() - VisibleCount()));
  bar->setSingleStep(1);
  bar->setPageStep(VisibleCount());
  // Before the first show the viewport has no real size yet; clamp only then.
  if (isVisible()) m_topIndex = std::min(m_topIndex, bar->maximum());
  bar->setValue(m_topIndex);
  m_settingRange = false;
}

void AfxListBoxView::updateGeometries() {
  m_settingRange = true;
  QListWidget::updateGeometries();
  m_settingRange = false;
  ApplyTopIndex();
}

void AfxListBoxView::keyPressEvent(QKeyEvent* event) {
  const int last = count() - 1;
  const int visible = VisibleCount();
  const int current = currentRow();
  const int from = (current >= m_topIndex && current < m_topIndex + visible) ? current : m_topIndex;
  int to;
  switch (event->key()) {
    case Qt::Key_Up: to = from - 1; break;
    case Qt::Key_Down: to = from + 1; break;
    case Qt::Key_PageUp: to = from - visible; break;
    case Qt::Key_PageDown: to = from + visible; break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = last; break;
    default: QListWidget::keyPressEvent(event); return;
  }
  if (last < 0) return;
  to = std::clamp(to, 0, last);
  setCurrentRow(to);
  if (to < m_topIndex) {
    SetTopIndex(to);
  } else if (to >= m_topIndex + visible) {
    SetTopIndex(to - visible + 1);
  }
}

AfxListBoxView* CListBox::View() const { return dynamic_cast<AfxListBoxView*>(GetSafeHwnd()); }

int CListBox::InsertString(int nIndex, const QString& text) {
  AfxListBoxView* view = View();
  if (!view || nIndex > view->count()) return -1;
  return view->InsertString(nIndex, text);
}

int CListBox::SetItemHeight(int, int cyItemHeight) {
  AfxListBoxView* view = View();
  if (!view || cyItemHeight <= 0 || cyItemHeight > 255) return -1;
  view->SetItemHeight(cyItemHeight);
  return 0;
}

int CListBox::GetTopIndex() const {
  const AfxListBoxView* view = View();
  return view ? view->TopIndex() : -1;
}

int CListBox::SetTopIndex(int nIndex) {
  AfxListBoxView* view = View();
  if (!view || nIndex < 0 || nIndex >= view->count()) return -1;
  view->SetTopIndex(nIndex);
  return 0;
}

int CListBox::GetText(int nIndex, QString& text) const {
  const AfxListBoxView* view = View();
  if (!view || nIndex < 0 || nIndex >= view->count()) return -1;
  text = view->item(nIndex)->text();
  return static_cast<int>(text.size());
}
