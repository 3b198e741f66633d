#include "ui/UpdateMAC.h"

#include "framework/DC.h"
#include "framework/DataExchange.h"
#include "framework/MsgBox.h"
#include "platform/Socket.h"
#include "res/Dialogs.h"
#include "res/Resource.h"
#include "ui/ChannelAccess.h"
#include "ui/ShownText.h"

BEGIN_MESSAGE_MAP(CUpdateMAC, CDialog)
ON_COMMAND(ID_MODIFY_MAC, OnModify)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CUpdateMAC::CUpdateMAC(CWnd* pParent) : CDialog(kUpdateMACDialog, pParent) {}

CUpdateMAC::~CUpdateMAC() = default;

void CUpdateMAC::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  // Byte i belongs to control IDC_OLD_MAC0 + i, so the identifiers of each group must stay
  // consecutive and in byte order.
  for (std::size_t i = 0; i < m_oldMac.size(); ++i) DDX_Text(pDX, IDC_OLD_MAC0 + static_cast<int>(i), m_oldMac[i]);
  for (std::size_t i = 0; i < m_newMac.size(); ++i) DDX_Text(pDX, IDC_NEW_MAC0 + static_cast<int>(i), m_newMac[i]);
}

void CUpdateMAC::OnModify() {
  if (!UpdateData(true)) return;
  const QByteArray text = m_address.toUtf8();
  const std::uint32_t address = platform::inet_addr(text.constData());
  // 255.255.255.255 converts to "no address" too: the channel refuses it with its own reason.
  if (address == platform::kInaddrNone && text != "255.255.255.255") {
    AfxMessageBox(ShownText(kMsgNoTarget));
    return;
  }
  SendAndReport(ombrel::ComposeSetMac(m_newMac), address, m_terminalMac);
}

// Both labels get red text; they differ in background mode, so only the new-MAC label paints the
// background behind its letters.
HBRUSH CUpdateMAC::OnCtlColor(CDC* pDC, CWnd* pWnd, unsigned nCtlColor) {
  HBRUSH hbr = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  switch (pWnd->GetDlgCtrlID()) {
    case IDC_OLD_MAC_LABEL:
      pDC->SetTextColor(RGB(255, 0, 0));
      pDC->SetBkMode(TRANSPARENT);
      break;
    case IDC_NEW_MAC_LABEL:
      pDC->SetTextColor(RGB(255, 0, 0));
      pDC->SetBkMode(OPAQUE);
      break;
    default:
      break;
  }
  return hbr;
}
