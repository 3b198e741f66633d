#pragma once
// A toolbar: one row of image buttons, each giving a command, docked along an
// edge of its frame. With CBRS_FLYBY the status bar shows a button's prompt
// while the pointer rests on it; with CBRS_TOOLTIPS a button shows the tooltip
// part of its command's string, and a button whose string has none shows none.

#include <QMargins>

#include "framework/ControlBar.h"
#include "framework/StdIds.h"
#include "framework/Styles.h"

class CToolBar : public CControlBar {
 public:
  // The frame must be the parent. False on failure.
  bool CreateEx(CWnd* pParentWnd, unsigned dwCtrlStyle = TBSTYLE_FLAT,
                unsigned dwStyle = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP, const QMargins& rcBorders = {},
                unsigned nID = AFX_IDW_TOOLBAR);
  // The buttons and images of toolbar resource `nIDResource`; false when there is none.
  bool LoadToolBar(unsigned nIDResource);
  void EnableDocking(unsigned dwDockStyle) override;

  unsigned GetItemID(int nIndex) const;  // ID_SEPARATOR for a separator or past the end
  int GetCount() const;
  // The button widget of item `nIndex`, or null.
  QWidget* GetButton(int nIndex) const;

 private:
  unsigned m_dwCtrlStyle = 0;
};
