#include "ui/MsgListCtrl.h"

#include <QStringList>
#include <algorithm>
#include <array>

#include "platform/Memory.h"
#include "protocol/Frames.h"
#include "table/TextConv.h"
#include "ui/ShownText.h"
#include "ui/UpdateIP.h"
#include "ui/UpdateMAC.h"

namespace col = ombrel::col;

namespace {

// The work-mode entry a reported code shows as: every code above 3 as the last.
std::uint8_t ModePosition(std::uint8_t code) {
  return std::min<std::uint8_t>(code, static_cast<std::uint8_t>(ombrel::kWorkModeTexts.size() - 1));
}

}  // namespace

void CMsgListCtrl::OnRowInserted(std::size_t position, const ombrel::DeviceRow& row) {
  // The work mode's text is the program's own name for a code, so it is shown in the window's language.
  if (m_shownWorkModes.front().empty()) {
    for (std::size_t i = 0; i < m_shownWorkModes.size(); ++i)
      m_shownWorkModes[i] = ShownText(ombrel::kWorkModeTexts[i]).toStdString();
  }
  std::array<std::string_view, ombrel::kColumnCount> texts;
  for (std::size_t c = 0; c < texts.size(); ++c) texts[c] = row.Text(static_cast<int>(c));
  texts[col::kWorkMode] = m_shownWorkModes[ModePosition(row.workModeCode)];
  InsertItem(static_cast<int>(position), std::span<const std::string_view>(texts));
  m_workModeCodes.insert(m_workModeCodes.begin() + static_cast<std::ptrdiff_t>(std::min(position, m_workModeCodes.size())),
                         row.workModeCode);
}

void CMsgListCtrl::OnCleared() {
  DeleteAllItems();
  std::deque<std::uint8_t>().swap(m_workModeCodes);
  // The table and the list have let go of every row by now.
  platform::GiveBackFreeMemory();
}

std::string CMsgListCtrl::ItemText(int nItem, int nSubItem) const {
  return GetItemText(nItem, nSubItem).toStdString();
}

void CMsgListCtrl::FillParameterDialog(int nItem, CUpdateIP& dialog) const {
  dialog.m_targetAddress = ombrel::ParseDottedAddress(ItemText(nItem, col::kAddress));
  dialog.m_gateway = ombrel::ParseDottedAddress(ItemText(nItem, col::kGateway));
  dialog.m_subnetMask = ombrel::ParseDottedAddress(ItemText(nItem, col::kSubnetMask));
  dialog.m_reportedAddress = dialog.m_targetAddress;
  dialog.m_reportedMask = dialog.m_subnetMask;
  dialog.m_hostAddress = ombrel::ParseDottedAddress(ItemText(nItem, col::kHostAddress));
  dialog.m_tcpPort = static_cast<std::uint32_t>(ombrel::ParseDecimal(ItemText(nItem, col::kTcpPort)));
  dialog.m_udpPort = static_cast<std::uint32_t>(ombrel::ParseDecimal(ItemText(nItem, col::kUdpPort)));
  dialog.m_serialParam = static_cast<std::uint8_t>(ombrel::ParseDecimal(ItemText(nItem, col::kSerialParam)));
  dialog.m_reportedSerialParam = dialog.m_serialParam;
  // From the code, not the text, which is the window's language.
  if (static_cast<std::size_t>(nItem) < m_workModeCodes.size()) {
    dialog.m_reportedWorkMode = m_workModeCodes[static_cast<std::size_t>(nItem)];
    dialog.m_workModePos = ModePosition(*dialog.m_reportedWorkMode);
  }
  dialog.m_baudPos = ombrel::BaudPosition(dialog.m_serialParam);
  dialog.m_parityPos = ombrel::ParityPosition(dialog.m_serialParam);
  dialog.m_hostPort = static_cast<std::uint32_t>(ombrel::ParseDecimal(ItemText(nItem, col::kHostPort)));
  dialog.m_terminalMac = ombrel::ParseMac(ItemText(nItem, col::kMac));
}

void CMsgListCtrl::FillMacDialog(int nItem, CUpdateMAC& dialog) const {
  dialog.m_address = GetItemText(nItem, col::kAddress);
  dialog.m_oldMac = ombrel::ParseMac(ItemText(nItem, col::kMac));
  dialog.m_newMac = dialog.m_oldMac;
  dialog.m_terminalMac = dialog.m_oldMac;
}

void CMsgListCtrl::OnLButtonDblClk(unsigned nFlags, QPoint point) {
  unsigned flags = 0;
  const int item = HitTest(point, &flags);
  if (flags == LVHT_ONITEM) {
    SetSelectionMark(item);
    CUpdateIP dialog;
    // The dialog is filled with copies before it opens, so reports that add or clear rows
    // meanwhile do not alter it.
    FillParameterDialog(item, dialog);
    dialog.DoModal();
  }
  CListCtrl::OnLButtonDblClk(nFlags, point);
}

void CMsgListCtrl::OnRButtonDown(unsigned nFlags, QPoint point) {
  unsigned flags = 0;
  const int item = HitTest(point, &flags);
  if (flags == LVHT_ONITEM) {
    CUpdateMAC dialog;
    FillMacDialog(item, dialog);
    dialog.DoModal();
  }
  CListCtrl::OnRButtonDown(nFlags, point);
}

QString CMsgListCtrl::OnGetInfoTip(int nItem) const {
  const QString address = GetItemText(nItem, col::kAddress);
  QStringList others;
  for (int i = 0; i < GetItemCount(); ++i) {
    if (i == nItem || GetItemText(i, col::kAddress) != address) continue;
    const QString other = GetItemText(i, col::kMac);
    // The same MAC again is a terminal no frame tells apart from this one: named as well.
    if (!others.contains(other)) others << other;
  }
  if (others.isEmpty()) return {};
  return ShownText(kTipSharedAddress).arg(others.join(QStringLiteral(", ")));
}
