#pragma once
// Driving modal windows from a test: the steps are armed before the modal run
// starts and run inside its loop; every message box that opens meanwhile is
// recorded and closed with its OK button. And a click on a scroll bar's arrow.

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

#include "framework/Dialog.h"

namespace testing_modal {

// Runs `steps` with the dialog's window once its modal run has started; ends
// the run afterwards if the steps did not. Answers DoModal's result.
inline int RunModal(CDialog& dialog, const std::function<void(QDialog*)>& steps) {
  QTimer::singleShot(0, [&dialog, &steps] {
    auto* window = qobject_cast<QDialog*>(dialog.GetSafeHwnd());
    if (window && CDialog::GetInnermostModal() == &dialog) {
      if (QTest::qWaitForWindowExposed(window)) steps(window);
    }
    if (CDialog::GetInnermostModal() == &dialog && window && window->isVisible()) dialog.EndDialog(-1);
  });
  return dialog.DoModal();
}

// Where the style draws one part of a scroll bar.
inline QRect ScrollBarPart(const QScrollBar* bar, QStyle::SubControl part) {
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = bar->orientation();
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.singleStep = bar->singleStep();
  option.pageStep = bar->pageStep();
  option.subControls = QStyle::SC_All;
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

// Clicks one arrow of a scroll bar where the style draws it.
inline void ClickArrow(QScrollBar* bar, bool down) {
  const QRect arrow = ScrollBarPart(bar, down ? QStyle::SC_ScrollBarAddLine : QStyle::SC_ScrollBarSubLine);
  QTest::mouseClick(bar, Qt::LeftButton, {}, arrow.center());
}

struct BoxSeen {
  QString text;
  QString caption;
  QMessageBox::Icon icon;
  int buttonCount;
  const void* parent;  // compared only: the owner may be gone by then
};

// While alive, closes each message box that becomes the active modal window,
// after `onOpen` (if any) has looked at it.
class BoxCloser {
 public:
  explicit BoxCloser(std::function<void(QMessageBox*)> onOpen = {}) : m_onOpen(std::move(onOpen)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(5);
  }
  const std::vector<BoxSeen>& Seen() const { return m_seen; }
  QStringList Texts() const {
    QStringList texts;
    for (const auto& s : m_seen) texts << s.text;
    return texts;
  }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Boxes live on the stack, so a later one may reuse an earlier one's address: mark them instead.
    if (!box || !box->isVisible() || box->property("testSeen").toBool()) return;
    box->setProperty("testSeen", true);
    m_seen.push_back({box->text(), box->windowTitle(), box->icon(), static_cast<int>(box->buttons().size()),
                      box->parentWidget()});
    if (m_onOpen) m_onOpen(box);
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) QTest::mouseClick(ok, Qt::LeftButton);
  }

  std::function<void(QMessageBox*)> m_onOpen;
  std::vector<BoxSeen> m_seen;
  QTimer m_timer;
};

}  // namespace testing_modal
