#pragma once
// The MAC address dialog: the last three bytes of a terminal's MAC address,
// sent as one set-MAC request to the address its opener gives.

#include <QString>
#include <optional>

#include "framework/Dialog.h"
#include "protocol/Frames.h"

class CUpdateMAC : public CDialog {
 public:
  explicit CUpdateMAC(CWnd* pParent = nullptr);
  ~CUpdateMAC() override;

  QString m_address;  // dotted text; not shown
  ombrel::Mac m_oldMac{};
  ombrel::Mac m_newMac{};
  // The MAC of the row the dialog was opened from; none for a blank dialog.
  std::optional<ombrel::Mac> m_terminalMac;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnModify();
  HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, unsigned nCtlColor);

  DECLARE_MESSAGE_MAP()
};
