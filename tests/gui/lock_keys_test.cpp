// The status bar's lock indicators on a real X server (run under tests/lab/with-x):
// each shows its text while its lock is on and is blank while it is off.

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QTest>
#include <functional>

#include "framework/FrameWnd.h"
#include "framework/Resources.h"
#include "framework/StatusBar.h"

#include <X11/XKBlib.h>
// Xlib names two event types as macros; Qt has them in QEvent.
#undef KeyPress
#undef KeyRelease

namespace {

constexpr StringEntry kStrings[] = {
    {ID_INDICATOR_CAPS, "CAP"},
    {ID_INDICATOR_NUM, "NUM"},
    {ID_INDICATOR_SCRL, "SCRL"},
};
const ResourceSet kResources{{}, {}, {}, kStrings, {}, {}, {}};

class CBarFrame : public CFrameWnd {
 public:
  CStatusBar m_statusBar;

 protected:
  int OnCreate(LPCREATESTRUCT cs) override {
    static constexpr unsigned kPanes[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    if (CFrameWnd::OnCreate(cs) == -1 || !m_statusBar.Create(this) || !m_statusBar.SetIndicators(kPanes, 4)) return -1;
    return 0;
  }
};

Display* XDisplay() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->display() : nullptr;
}

// Sets one lock the way a key press would leave it.
void SetLock(int pane, bool on) {
  Display* d = XDisplay();
  if (pane == 1) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
  if (pane == 2) XkbLockModifiers(d, XkbUseCoreKbd, Mod2Mask, on ? Mod2Mask : 0);
  if (pane == 3) XkbSetNamedIndicator(d, XInternAtom(d, "Scroll Lock", False), True, on, False, nullptr);
  XSync(d, False);
}

}  // namespace

class LockKeysTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !XDisplay()) QSKIP("needs an X server (tests/lab/with-x)");
    AfxSetResources(&kResources);
  }

  void indicatorsFollowTheLocks() {
    auto* frame = new CBarFrame;
    QVERIFY(frame->LoadFrame(0));
    const QString texts[] = {{}, QStringLiteral("CAP"), QStringLiteral("NUM"), QStringLiteral("SCRL")};
    for (int pane = 1; pane <= 3; ++pane) SetLock(pane, false);
    for (int pane = 1; pane <= 3; ++pane) {
      SetLock(pane, true);
      frame->m_statusBar.UpdateIndicators();
      for (int p = 1; p <= 3; ++p) QCOMPARE(frame->m_statusBar.GetPaneText(p), p == pane ? texts[p] : QString());
      SetLock(pane, false);
      frame->m_statusBar.UpdateIndicators();
      QCOMPARE(frame->m_statusBar.GetPaneText(pane), QString());
    }
    // The bar looks by itself on each lock key's press and release, and when
    // the window comes back to the front (a lock changed in another window);
    // other keys and the idle window cost it no look, and it arms no timer.
    QWidget* window = frame->GetSafeHwnd();
    const auto keyEvent = [window](QEvent::Type type, int key) {
      QKeyEvent event(type, key, Qt::NoModifier);
      QApplication::sendEvent(window, &event);
    };
    struct Case {
      const char* what;
      std::function<void()> event;
      bool looks;
    };
    const Case cases[] = {
        {"Caps Lock press", [&] { keyEvent(QEvent::KeyPress, Qt::Key_CapsLock); }, true},
        {"Num Lock release", [&] { keyEvent(QEvent::KeyRelease, Qt::Key_NumLock); }, true},
        {"Scroll Lock press", [&] { keyEvent(QEvent::KeyPress, Qt::Key_ScrollLock); }, true},
        {"a letter", [&] { keyEvent(QEvent::KeyPress, Qt::Key_A); }, false},
        {"the window activated", [&] {
           QEvent event(QEvent::WindowActivate);
           QApplication::sendEvent(window, &event);
         }, true},
        {"an idle while", [] { QTest::qWait(400); }, false},
    };
    for (const Case& c : cases) {
      SetLock(1, true);
      c.event();
      QCOMPARE(frame->m_statusBar.GetPaneText(1), c.looks ? texts[1] : QString());
      SetLock(1, false);
      c.event();
      QCOMPARE(frame->m_statusBar.GetPaneText(1), QString());
      frame->m_statusBar.UpdateIndicators();
    }
    for (QObject* o : window->findChildren<QObject*>())
      QVERIFY2(QAbstractEventDispatcher::instance()->registeredTimers(o).isEmpty(), o->metaObject()->className());
    frame->DestroyWindow();
    QTest::qWait(10);
  }
};

QTEST_MAIN(LockKeysTest)
#include "lock_keys_test.moc"
