#pragma once
// The list's scroll bars. One row more among thousands changes the vertical
// bar's range but seldom moves its slider by a pixel: it then repaints
// nothing, so a lone report does not repaint the bar (and all that a repaint
// wakes). A slider that moves repaints the bar only about the ends that moved.
// Either bar paints in pieces small enough that Qt does not hand their fills
// and lines to its paint threads.

#include <QScrollBar>
#include <tuple>

class AfxListScrollBar final : public QScrollBar {
 public:
  explicit AfxListScrollBar(QWidget* parent, Qt::Orientation orientation = Qt::Vertical)
      : QScrollBar(orientation, parent) {}

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // What a paint of the bar shows: where its slider lies, and whether its
  // arrows are at an end.
  using Look = std::tuple<QRect, bool, bool>;
  Look CurrentLook() const;

  Look m_painted;
};
