#pragma once
// A control bar: a toolbar or status bar that lives along an edge of its frame.

#include "framework/Wnd.h"

class CFrameWnd;

class CControlBar : public CWnd {
 public:
  ~CControlBar() override;

  unsigned GetBarStyle() const { return m_dwStyle; }
  // The edges (CBRS_ALIGN_*) the bar may be docked on; none keeps it where it was put.
  virtual void EnableDocking(unsigned dwDockStyle);
  unsigned GetDockStyle() const { return m_dwDockStyle; }
  bool IsVisible() const;
  CFrameWnd* GetDockingFrame() const { return m_pDockSite; }

 protected:
  // Binds a newly made bar widget to this object and to its frame.
  bool AttachToFrame(QWidget* bar, CWnd* pParentWnd, unsigned dwStyle, unsigned nID);

  unsigned m_dwStyle = 0;
  unsigned m_dwDockStyle = 0;
  CFrameWnd* m_pDockSite = nullptr;
};
