#include "ui/UpdateIP.h"

#include <span>
#include <string>
#include <string_view>

#include "channel/Destination.h"
#include "framework/DC.h"
#include "framework/DataExchange.h"
#include "framework/MsgBox.h"
#include "platform/Socket.h"
#include "res/Dialogs.h"
#include "res/Resource.h"
#include "table/TextConv.h"
#include "ui/ChannelAccess.h"
#include "ui/ShownText.h"

namespace {
// A port travels in 16 bits: a larger number would reach the terminal as its
// low 16 bits, a port nobody typed.
constexpr std::uint32_t kMaxPort = 65535;
constexpr int kListItemHeight = 50;  // taller than the box, so one entry is in view

void FillList(CListBox& list, std::span<const std::string_view> texts, int topIndex) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    list.InsertString(static_cast<int>(i), ShownText(texts[i]));
    if (i == 0) list.SetItemHeight(0, kListItemHeight);
  }
  // Comes last, since only an entry already in the list can be scrolled into view.
  list.SetTopIndex(topIndex);
}

// The entry in view: its position and its text.
int ReadList(const CListBox& list, QString& text) {
  const int position = list.GetTopIndex();
  list.GetText(position, text);
  return position;
}

// The focus moves after the box has closed, which puts the operator in the first field of the
// address to correct.
void Refuse(CIPAddressCtrl& control, std::string_view message) {
  AfxMessageBox(ShownText(message));
  control.SetFieldFocus(0);
}

void ShowAddress(CIPAddressCtrl& control, const ombrel::Ipv4& a) { control.SetAddress(a[0], a[1], a[2], a[3]); }
void ReadAddress(const CIPAddressCtrl& control, ombrel::Ipv4& a) { control.GetAddress(a[0], a[1], a[2], a[3]); }
}  // namespace

BEGIN_MESSAGE_MAP(CUpdateIP, CDialog)
ON_COMMAND(IDC_MODIFY, OnModify)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CUpdateIP::CUpdateIP(CWnd* pParent) : CDialog(kUpdateIPDialog, pParent) {}

CUpdateIP::~CUpdateIP() = default;

// Runs in both directions: towards the controls when the dialog opens, and back into the members
// on UpdateData(true). The address and list controls are only bound here; their values are moved
// by OnInitDialog and OnModify.
void CUpdateIP::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_BAUD_LIST, m_baudList);
  DDX_Control(pDX, IDC_PARITY_LIST, m_parityList);
  DDX_Control(pDX, IDC_WORK_MODE_LIST, m_workModeList);
  DDX_Control(pDX, IDC_HOST_ADDRESS, m_hostAddressCtrl);
  DDX_Control(pDX, IDC_SUBNET_MASK, m_subnetMaskCtrl);
  DDX_Control(pDX, IDC_GATEWAY, m_gatewayCtrl);
  DDX_Control(pDX, IDC_NEW_ADDRESS, m_newAddressCtrl);
  DDX_Control(pDX, IDC_TARGET_ADDRESS, m_targetAddressCtrl);
  DDX_Text(pDX, IDC_HOST_PORT, m_hostPort);
  // Each range check directly follows its field's transfer, because a failed check returns the
  // focus to the control exchanged last. UpdateData then answers false and OnModify stops. Without
  // the limit, 65537 would go out as port 1.
  DDV_MinMaxUInt(pDX, m_hostPort, 0, kMaxPort);
  DDX_Text(pDX, IDC_TCP_PORT, m_tcpPort);
  DDV_MinMaxUInt(pDX, m_tcpPort, 0, kMaxPort);
  DDX_Text(pDX, IDC_UDP_PORT, m_udpPort);
  DDV_MinMaxUInt(pDX, m_udpPort, 0, kMaxPort);
  DDX_Text(pDX, IDC_SERIAL_PARAM, m_serialParam);
}

bool CUpdateIP::OnInitDialog() {
  // The base call runs the first data exchange, which binds the control members; the lists and
  // addresses below cannot be filled before it.
  CDialog::OnInitDialog();
  FillList(m_workModeList, ombrel::kWorkModeTexts, m_workModePos);
  FillList(m_parityList, ombrel::kParityTexts, m_parityPos);
  FillList(m_baudList, ombrel::kBaudTexts, m_baudPos);
  ShowAddress(m_targetAddressCtrl, m_targetAddress);
  ShowAddress(m_newAddressCtrl, m_targetAddress);  // the new address starts as the current one
  ShowAddress(m_gatewayCtrl, m_gateway);
  ShowAddress(m_subnetMaskCtrl, m_subnetMask);
  ShowAddress(m_hostAddressCtrl, m_hostAddress);
  // Read back from the lists rather than copied from the requested positions: if a list settles on
  // another entry, the comparison in KeepUnmovedCodes still holds.
  m_shownWorkModePos = m_workModeList.GetTopIndex();
  m_shownParityPos = m_parityList.GetTopIndex();
  m_shownBaudPos = m_baudList.GetTopIndex();
  return true;
}

bool CUpdateIP::ValidateNewAddress() {
  const ombrel::NewAddressChanges changed{m_reportedAddress != m_newAddress, m_reportedMask != m_subnetMask};
  switch (ombrel::CheckNewAddress(m_newAddress, m_subnetMask, changed)) {
    case ombrel::NewAddressProblem::kNone:
      return true;
    case ombrel::NewAddressProblem::kNotOneHost:
      Refuse(m_newAddressCtrl, kMsgAddressNotOneHost);
      return false;
    case ombrel::NewAddressProblem::kMaskNotContiguous:
      Refuse(m_subnetMaskCtrl, kMsgMaskNotContiguous);
      return false;
    case ombrel::NewAddressProblem::kNetworkAddress:
    case ombrel::NewAddressProblem::kBroadcastAddress:
      Refuse(m_newAddressCtrl, kMsgNetworkOrBroadcast);
      return false;
  }
  return false;
}

void CUpdateIP::KeepUnmovedCodes() {
  if (m_reportedWorkMode && m_workModePos == m_shownWorkModePos) m_workMode = *m_reportedWorkMode;
  if (m_reportedSerialParam)
    m_serialParam = ombrel::MergeSerialParam(*m_reportedSerialParam, m_serialParam,
                                             {m_parityPos != m_shownParityPos, m_baudPos != m_shownBaudPos});
}

void CUpdateIP::OnModify() {
  if (!UpdateData(true)) return;
  // The row's MAC names the terminal only at the row's address.
  const ombrel::Ipv4 rowAddress = m_targetAddress;
  ReadAddress(m_targetAddressCtrl, m_targetAddress);
  const std::optional<ombrel::Mac> meant = m_targetAddress == rowAddress ? m_terminalMac : std::nullopt;
  ReadAddress(m_subnetMaskCtrl, m_subnetMask);
  ReadAddress(m_gatewayCtrl, m_gateway);
  ReadAddress(m_hostAddressCtrl, m_hostAddress);
  ReadAddress(m_newAddressCtrl, m_newAddress);
  // A target that can take no request makes the other values moot: that first.
  const std::uint32_t target = platform::AddressFromBytes(m_targetAddress.data());
  if (RefuseTarget(target) || !ValidateNewAddress()) return;

  m_parityPos = ReadList(m_parityList, m_parityText);
  m_baudPos = ReadList(m_baudList, m_baudText);
  // The byte sent comes from the two lists; IDC_SERIAL_PARAM is only validated.
  m_serialParam = ombrel::SerialParamFromTexts(WrittenText(m_parityText, ombrel::kParityTexts),
                                               WrittenText(m_baudText, ombrel::kBaudTexts));
  m_workModePos = ReadList(m_workModeList, m_workModeText);
  m_workMode = ombrel::WorkModeCode(WrittenText(m_workModeText, ombrel::kWorkModeTexts)).value_or(0);
  KeepUnmovedCodes();

  ombrel::ParamSet values;
  values.address = m_newAddress;
  values.gateway = m_gateway;
  values.subnetMask = m_subnetMask;
  values.tcpPort = static_cast<std::uint16_t>(m_tcpPort);
  values.udpPort = static_cast<std::uint16_t>(m_udpPort);
  values.serialParam = m_serialParam;
  values.workMode = static_cast<std::uint8_t>(m_workMode);
  values.hostPort = static_cast<std::uint16_t>(m_hostPort);
  values.hostAddress = m_hostAddress;
  const auto frame = ombrel::ComposeSetParams(values);

  // The channel checks the target again: the subnets here may have changed meanwhile.
  SendAndReport(frame, target, meant);
}

// The colours are set after the base call, so its own settings cannot replace them. The base
// class's brush is returned unchanged.
HBRUSH CUpdateIP::OnCtlColor(CDC* pDC, CWnd* pWnd, unsigned nCtlColor) {
  HBRUSH hbr = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  switch (pWnd->GetDlgCtrlID()) {
    case IDC_TARGET_PROMPT:
    case IDC_SERIAL_GROUP:
      pDC->SetTextColor(RGB(255, 0, 0));
      break;
    case IDC_PARAMS_HEADING:
      pDC->SetTextColor(RGB(0, 64, 255));
      break;
    default:
      break;
  }
  pDC->SetBkMode(TRANSPARENT);
  return hbr;
}
