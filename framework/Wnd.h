#pragma once
// A window object: a command target wrapped around a widget. A widget made
// from a template carries its control id; GetDlgItem finds a child by it.

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "framework/CmdTarget.h"

enum : int { IDOK = 1, IDCANCEL = 2 };
enum : int { SW_HIDE = 0, SW_SHOW = 5 };

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;

  QWidget* GetSafeHwnd() const { return m_hWnd.data(); }
  // Binds this object to `widget` for good (until Detach or the widget goes).
  void Attach(QWidget* widget);
  QWidget* Detach();
  // The object attached to `widget`, or null.
  static CWnd* FromHandlePermanent(const QWidget* widget);

  // The child control with `id`: its attached object, else a wrapper that
  // lives as long as this window object; null when there is no such child.
  CWnd* GetDlgItem(int id) const;
  int GetDlgCtrlID() const;

  bool ShowWindow(int cmdShow);  // answers whether it was visible before
  void SetFocus();
  virtual bool DestroyWindow();

  // The client area, origin at its top-left corner.
  void GetClientRect(QRect* rect) const;
  // Place, size, stacking (&wndTop: above the siblings) and showing, as the SWP_ flags of Styles.h select.
  bool SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, unsigned nFlags);
  static const CWnd wndTop;

  // The default colours of a control: its own palette, and the brush it fills with.
  HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, unsigned ctlColor);

  static void SetCtrlId(QWidget* widget, int id);
  static int CtrlIdOf(const QWidget* widget);  // 0 when none

 protected:
  QPointer<QWidget> m_hWnd;

 private:
  mutable std::map<const QWidget*, std::unique_ptr<CWnd>> m_temporaries;
};

// The application's main window; the owner of dialogs and message boxes opened without one.
CWnd* AfxGetMainWnd();
void AfxSetMainWnd(CWnd* wnd);
