#include "table/DeviceTable.h"

#include <charconv>
#include <iterator>

#include "protocol/Text.h"
#include "table/TextConv.h"

namespace ombrel {

const std::array<ColumnInfo, kColumnCount> kColumns{{
    {OMBREL_TEXT("Ombrel", "帧类型"), 0},
    {OMBREL_TEXT("Ombrel", "帧长度"), 0},
    {OMBREL_TEXT("Ombrel", "本机IP值"), 100},
    {OMBREL_TEXT("Ombrel", "网关IP值"), 100},
    {OMBREL_TEXT("Ombrel", "子网掩码"), 100},
    {OMBREL_TEXT("Ombrel", "本机TCP端口"), 100},
    {OMBREL_TEXT("Ombrel", "本机UDP端口"), 100},
    {OMBREL_TEXT("Ombrel", "串口参数"), 100},
    {OMBREL_TEXT("Ombrel", "工作模式"), 100},
    {OMBREL_TEXT("Ombrel", "主机端口"), 100},
    {OMBREL_TEXT("Ombrel", "主机IP"), 100},
    {OMBREL_TEXT("Ombrel", "版本号"), 100},
    {OMBREL_TEXT("Ombrel", "MAC地址"), 100},
    {OMBREL_TEXT("Ombrel", "异或校验位"), 0},
}};

DeviceRow BuildRow(const DeviceReport& r) {
  DeviceRow row;
  auto& t = row.texts;
  char hex[4];  // the 16-bit command in lower-case hex digits
  t[col::kCommand].assign(hex, std::to_chars(std::begin(hex), std::end(hex), r.command, 16).ptr);
  t[col::kLength] = std::to_string(r.length);
  t[col::kAddress] = FormatDottedAddress(r.params.address);
  t[col::kGateway] = FormatDottedAddress(r.params.gateway);
  t[col::kSubnetMask] = FormatDottedAddress(r.params.subnetMask);
  t[col::kTcpPort] = std::to_string(r.params.tcpPort);
  t[col::kUdpPort] = std::to_string(r.params.udpPort);
  t[col::kSerialParam] = std::to_string(r.params.serialParam);
  t[col::kWorkMode] = std::string(WorkModeText(r.params.workMode));
  row.workModeCode = r.params.workMode;
  t[col::kHostPort] = std::to_string(r.params.hostPort);
  t[col::kHostAddress] = FormatDottedAddress(r.params.hostAddress);
  t[col::kVersion] = DecodeVersion(r.version);
  t[col::kMac] = FormatMac(r.mac);
  t[col::kChecksum] = std::to_string(r.checksum);
  return row;
}

void DeviceTable::AddReport(const DeviceReport& report) {
  m_rows.push_front(BuildRow(report));
  if (m_listener) m_listener->OnRowInserted(0, m_rows.front());
}

void DeviceTable::Clear() {
  // Swapped out rather than cleared: a cleared deque keeps its map, sized for the most rows it held.
  std::deque<DeviceRow>().swap(m_rows);
  if (m_listener) m_listener->OnCleared();
}

const std::string& DeviceTable::GetRowText(std::size_t row, int column) const {
  static const std::string kEmpty;
  if (row >= m_rows.size() || column < 0 || column >= kColumnCount) return kEmpty;
  return m_rows[row].texts[column];
}

std::vector<Mac> DeviceTable::MacsAt(const Ipv4& address) const {
  const std::string text = FormatDottedAddress(address);
  std::vector<Mac> macs;
  for (const DeviceRow& row : m_rows)
    if (row.texts[col::kAddress] == text) macs.push_back(ParseMac(row.texts[col::kMac]));
  return macs;
}

void DeviceTable::AttachListener(DeviceTableListener* listener) {
  m_listener = listener;
  if (!m_listener) return;
  for (std::size_t i = 0; i < m_rows.size(); ++i) m_listener->OnRowInserted(i, m_rows[i]);
}

}  // namespace ombrel
