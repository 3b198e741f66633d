#pragma once
// The terminals' reports as rows of fourteen display texts, newest first.
// Used on the UI thread only; the receiver hands its changes over.

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frames.h"

namespace ombrel {

inline constexpr int kColumnCount = 14;

struct ColumnInfo {
  const char* heading;
  int width;  // pixels; 0 hides the column while the row keeps its text
};
extern const std::array<ColumnInfo, kColumnCount> kColumns;

// Column indexes that other parts read back.
namespace col {
inline constexpr int kCommand = 0, kLength = 1, kAddress = 2, kGateway = 3, kSubnetMask = 4, kTcpPort = 5,
                     kUdpPort = 6, kSerialParam = 7, kWorkMode = 8, kHostPort = 9, kHostAddress = 10,
                     kVersion = 11, kMac = 12, kChecksum = 13;
}

// A row's texts (UTF-8) packed one after another in one block: a window may
// hold a hundred thousand rows, and fourteen strings took 448 bytes a row
// before any text.
class DeviceRow {
 public:
  std::string_view Text(int column) const {
    const std::size_t begin = column == 0 ? 0 : m_ends[column - 1];
    return std::string_view(m_texts).substr(begin, m_ends[column] - begin);
  }
  // The reported code, which the text shows only when it is one of the four.
  std::uint8_t workModeCode = 0;

 private:
  friend DeviceRow BuildRow(const DeviceReport& report);
  std::string m_texts;
  std::array<std::uint16_t, kColumnCount> m_ends{};
};

DeviceRow BuildRow(const DeviceReport& report);

class DeviceTableListener {
 public:
  virtual ~DeviceTableListener() = default;
  // A row now stands at `position`: 0 for a new report; 0, 1, 2, ... in table
  // order for the rows already present when the listener attaches.
  virtual void OnRowInserted(std::size_t position, const DeviceRow& row) = 0;
  virtual void OnCleared() = 0;
};

class DeviceTable {
 public:
  void AddReport(const DeviceReport& report);
  void Clear();
  std::size_t GetRowCount() const { return m_rows.size(); }
  // Row 0 is the newest; an index out of range gives the empty text.
  std::string_view GetRowText(std::size_t row, int column) const;
  const DeviceRow& GetRow(std::size_t row) const { return m_rows[row]; }
  // The MAC of each row that shows `address`, newest first.
  std::vector<Mac> MacsAt(const Ipv4& address) const;

  // At most one listener; attaching replays every row already held.
  void AttachListener(DeviceTableListener* listener);
  void DetachListener() { m_listener = nullptr; }

 private:
  std::deque<DeviceRow> m_rows;  // push_front stays O(1) however many rows there are
  DeviceTableListener* m_listener = nullptr;
};

}  // namespace ombrel
