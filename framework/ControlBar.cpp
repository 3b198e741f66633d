/*
 * Ties a bar's widget to its frame and undoes both ties on destruction.
 */
#include "framework/ControlBar.h"

#include <QCoreApplication>

#include "framework/FrameWnd.h"

CControlBar::~CControlBar() {
  // The frame must forget this bar before the object is gone.
  if (m_pDockSite) m_pDockSite->RemoveControlBar(this);
  // A static object outlives the application, and with it every widget.
  if (QWidget* widget = Detach(); widget && QCoreApplication::instance()) delete widget;
}

void CControlBar::EnableDocking(unsigned dwDockStyle) { m_dwDockStyle = dwDockStyle; }

bool CControlBar::IsVisible() const { return GetSafeHwnd() && !GetSafeHwnd()->isHidden(); }

bool CControlBar::AttachToFrame(QWidget* bar, CWnd* pParentWnd, unsigned dwStyle, unsigned nID) {
  m_pDockSite = dynamic_cast<CFrameWnd*>(pParentWnd);
  if (!m_pDockSite) {
    // The bar widget is taken over even on failure, so the caller must not use it after false.
    delete bar;
    return false;
  }
  m_dwStyle = dwStyle;
  SetCtrlId(bar, static_cast<int>(nID));
  Attach(bar);
  m_pDockSite->AddControlBar(this);
  return true;
}
