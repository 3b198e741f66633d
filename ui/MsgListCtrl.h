#pragma once
// The device list: shows the device table row by row, and opens the parameter
// dialog on a double-click and the MAC address dialog on a right-click, filled
// from the row under the pointer.

#include <array>
#include <cstdint>
#include <string>
#include <deque>

#include "framework/ListCtrl.h"
#include "protocol/Text.h"
#include "table/DeviceTable.h"

// The tip of a row whose address other terminals report too; %1: their MAC addresses.
inline constexpr std::string_view kTipSharedAddress = OMBREL_TEXT("Ombrel", "还有别的终端也使用这个IP地址，它们的MAC地址：%1");

class CUpdateIP;
class CUpdateMAC;

class CMsgListCtrl : public CListCtrl, public ombrel::DeviceTableListener {
 public:
  void OnRowInserted(std::size_t position, const ombrel::DeviceRow& row) override;
  void OnCleared() override;

  // The dialog fields that row `nItem` gives, read by column index whatever the columns' order on screen.
  void FillParameterDialog(int nItem, CUpdateIP& dialog) const;
  void FillMacDialog(int nItem, CUpdateMAC& dialog) const;

 protected:
  void OnLButtonDblClk(unsigned nFlags, QPoint point) override;
  void OnRButtonDown(unsigned nFlags, QPoint point) override;
  // Names the other terminals that answer at the row's address, if any.
  QString OnGetInfoTip(int nItem) const override;

 private:
  std::string ItemText(int nItem, int nSubItem) const;

  // Each row's reported work-mode code, in the list's order.
  std::deque<std::uint8_t> m_workModeCodes;
  // The four work-mode texts as shown, made at the first row (the language is set by then).
  std::array<std::string, 4> m_shownWorkModes;
};
