#include "table/DeviceTable.h"

#include <charconv>
#include <iterator>

#include "protocol/Text.h"
#include "table/TextConv.h"

namespace ombrel {

// The order must match the indexes in col, because BuildRow fills the texts by index: the heading
// at position 12 belongs to col::kMac.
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
  std::string texts;
  texts.reserve(256);
  int column = 0;
  // Each text in the order of the columns.
  const auto put = [&](std::string_view text) {
    texts += text;
    row.m_ends[column++] = static_cast<std::uint16_t>(texts.size());
  };
  char hex[4];  // the 16-bit command in lower-case hex digits
  put(std::string_view(hex, std::to_chars(std::begin(hex), std::end(hex), r.command, 16).ptr));
  put(std::to_string(r.length));
  put(FormatDottedAddress(r.params.address));
  put(FormatDottedAddress(r.params.gateway));
  put(FormatDottedAddress(r.params.subnetMask));
  put(std::to_string(r.params.tcpPort));
  put(std::to_string(r.params.udpPort));
  put(std::to_string(r.params.serialParam));
  put(WorkModeText(r.params.workMode));
  row.workModeCode = r.params.workMode;
  put(std::to_string(r.params.hostPort));
  put(FormatDottedAddress(r.params.hostAddress));
  put(DecodeVersion(r.version));
  put(FormatMac(r.mac));
  put(std::to_string(r.checksum));
  row.m_texts = texts;  // a copy holds exactly the texts, without the room reserved above
  return row;
}

void DeviceTable::AddReport(const DeviceReport& report) {
  // Reports are not merged: a terminal that answers twice gets two rows, and each older row's
  // index grows by one.
  m_rows.push_front(BuildRow(report));
  if (m_listener) m_listener->OnRowInserted(0, m_rows.front());
}

void DeviceTable::Clear() {
  // Swapped out rather than cleared: a cleared deque keeps its map, sized for the most rows it held.
  std::deque<DeviceRow>().swap(m_rows);
  if (m_listener) m_listener->OnCleared();
}

std::string_view DeviceTable::GetRowText(std::size_t row, int column) const {
  if (row >= m_rows.size() || column < 0 || column >= kColumnCount) return {};
  return m_rows[row].Text(column);
}

std::vector<Mac> DeviceTable::MacsAt(const Ipv4& address) const {
  const std::string text = FormatDottedAddress(address);
  std::vector<Mac> macs;
  for (const DeviceRow& row : m_rows)
    if (row.Text(col::kAddress) == text) macs.push_back(ParseMac(row.Text(col::kMac)));
  return macs;
}

void DeviceTable::AttachListener(DeviceTableListener* listener) {
  m_listener = listener;
  if (!m_listener) return;
  // Ascending positions let a listener that inserts at each one end up in table order. It should
  // start empty, since attaching again repeats every row.
  for (std::size_t i = 0; i < m_rows.size(); ++i) m_listener->OnRowInserted(i, m_rows[i]);
}

}  // namespace ombrel
