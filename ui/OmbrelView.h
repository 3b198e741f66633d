#pragma once
// The main window's view: draws nothing itself and is covered by the device
// list, which it makes at its first initial update and fits on every resize.
// Copy puts the list's rows on the clipboard as text.

#include "framework/View.h"

class CMsgListCtrl;
namespace ombrel {
class DeviceTable;
}

class COmbrelView : public CView {
  DECLARE_DYNCREATE(COmbrelView)

 public:
  // The device table and its list both live for the whole run; the
  // application names them once, before the first view is made.
  static void SetDeviceList(ombrel::DeviceTable* table, CMsgListCtrl* list);

  void OnInitialUpdate() override;
  void OnDraw(CDC* pDC) override;
  void OnSize(unsigned nType, int cx, int cy) override;

 protected:
  COmbrelView() = default;
  void OnEditCopy();

  DECLARE_MESSAGE_MAP()
};
