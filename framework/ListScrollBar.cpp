#include "framework/ListScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

void AfxListScrollBar::sliderChange(SliderChange change) {
  if (change == SliderRangeChange && isVisible() && CurrentLook() == m_painted) return;
  QScrollBar::sliderChange(change);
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
