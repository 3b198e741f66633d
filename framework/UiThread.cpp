#include "framework/UiThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace {

// Tells the hand-over of every event the UI thread takes up while it drains
// (in a loop that a task runs: a message box).
class EventWatch final : public QObject {
 public:
  EventWatch(QObject* parent, platform::HandOver& handOver) : QObject(parent), m_handOver(handOver) {}

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    m_handOver.NoteEvent();
    return false;
  }

 private:
  platform::HandOver& m_handOver;
};

// The application's event loop as the hand-over sees it.
class QtUiLoop final : public platform::UiLoop {
 public:
  bool Present() const override { return QCoreApplication::instance() != nullptr; }

  bool Post(platform::HandOver& handOver) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    QMetaObject::invokeMethod(app, [&handOver] { handOver.Drain(); }, Qt::QueuedConnection);
    return true;
  }

  void Watch(platform::HandOver& handOver, bool on) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (!on) {
      if (m_watch) app->removeEventFilter(m_watch);
      return;
    }
    if (!m_watch) m_watch = new EventWatch(app, handOver);
    app->installEventFilter(m_watch);
  }

 private:
  QPointer<EventWatch> m_watch;  // UI thread only; the application owns it
};

}  // namespace

platform::HandOver& AfxUiHandOver() {
  static QtUiLoop loop;
  static platform::HandOver handOver(loop);
  return handOver;
}

bool AfxIsUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool CUiHandOver::Run(CUiCall fn, const platform::WaitWork* work) {
  if (IsStopped()) return false;
  if (AfxIsUiThread()) {
    fn();
    return true;
  }
  return AfxUiHandOver().RunAndWait(std::move(fn), &m_stopped, work);
}

bool AfxRunOnUiThread(CUiCall fn) {
  if (AfxIsUiThread()) {
    fn();
    return true;
  }
  return AfxUiHandOver().RunAndWait(std::move(fn), nullptr, nullptr);
}
