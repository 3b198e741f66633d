#pragma once
// The parameter dialog: a complete new parameter set for one terminal, sent
// as one set-parameters request to the terminal's current address.

#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/Dialog.h"
#include "framework/IPAddressCtrl.h"
#include "framework/ListBox.h"
#include "protocol/Frames.h"
#include "protocol/Text.h"

// A new address or mask that would strand the terminal.
inline constexpr std::string_view kMsgAddressNotOneHost = OMBREL_TEXT("Ombrel", "“请填入一个单个主机的IP地址。”");
inline constexpr std::string_view kMsgNetworkOrBroadcast = OMBREL_TEXT("Ombrel", "“IP地址不能是子网的网络地址或广播地址。”");
inline constexpr std::string_view kMsgMaskNotContiguous = OMBREL_TEXT("Ombrel", "“请填入一个连续的子网掩码。”");

class CUpdateIP : public CDialog {
 public:
  explicit CUpdateIP(CWnd* pParent = nullptr);
  ~CUpdateIP() override;

  ombrel::Ipv4 m_targetAddress{};
  ombrel::Ipv4 m_newAddress{};
  ombrel::Ipv4 m_subnetMask{};
  ombrel::Ipv4 m_gateway{};
  ombrel::Ipv4 m_hostAddress{};
  int m_workModePos = 0;
  int m_parityPos = 0;
  int m_baudPos = 0;
  QString m_workModeText;
  QString m_parityText;
  QString m_baudText;
  int m_workMode = 0;
  CListBox m_baudList;
  CListBox m_parityList;
  CListBox m_workModeList;
  CIPAddressCtrl m_hostAddressCtrl;
  CIPAddressCtrl m_subnetMaskCtrl;
  CIPAddressCtrl m_gatewayCtrl;
  CIPAddressCtrl m_newAddressCtrl;
  CIPAddressCtrl m_targetAddressCtrl;
  std::uint32_t m_hostPort = 0;
  std::uint32_t m_tcpPort = 0;
  std::uint32_t m_udpPort = 0;
  std::uint8_t m_serialParam = 0;
  // What the row reported, set by the opener: each goes back as it was while
  // its list shows the entry it was opened with (a code the lists cannot show included).
  std::optional<std::uint8_t> m_reportedWorkMode;
  std::optional<std::uint8_t> m_reportedSerialParam;
  // The MAC of the row the dialog was opened from; none for a blank dialog.
  std::optional<ombrel::Mac> m_terminalMac;
  // The address and mask the row reported: only a change of them is checked.
  std::optional<ombrel::Ipv4> m_reportedAddress;
  std::optional<ombrel::Ipv4> m_reportedMask;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  bool OnInitDialog() override;
  void OnModify();
  HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, unsigned nCtlColor);

  DECLARE_MESSAGE_MAP()

 private:
  // The new address and mask, refused as a port field is when they would strand the terminal.
  bool ValidateNewAddress();
  void KeepUnmovedCodes();

  int m_shownWorkModePos = 0;
  int m_shownParityPos = 0;
  int m_shownBaudPos = 0;
};
