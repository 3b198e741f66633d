#include "cli/Records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <map>
#include <set>

#include "cli/Text.h"
#include "cli/Values.h"
#include "table/TextConv.h"

namespace ombrel::cli {
namespace {

enum class Kind { Text, Number, Flag };

struct Field {
  std::string_view name;
  Kind kind;
  std::string (*text)(const DeviceReport&);  // nothing for the flags, which need every report
};

const std::vector<Field>& Fields() {
  static const std::vector<Field> fields{
      {"ip", Kind::Text, [](const DeviceReport& r) { return FormatDottedAddress(r.params.address); }},
      {"gateway", Kind::Text, [](const DeviceReport& r) { return FormatDottedAddress(r.params.gateway); }},
      {"subnet_mask", Kind::Text, [](const DeviceReport& r) { return FormatDottedAddress(r.params.subnetMask); }},
      {"tcp_port", Kind::Number, [](const DeviceReport& r) { return std::to_string(r.params.tcpPort); }},
      {"udp_port", Kind::Number, [](const DeviceReport& r) { return std::to_string(r.params.udpPort); }},
      {"parity", Kind::Text, [](const DeviceReport& r) { return std::string(ParityName(r.params.serialParam)); }},
      {"baud", Kind::Number, [](const DeviceReport& r) { return std::to_string(BaudRate(r.params.serialParam)); }},
      {"work_mode", Kind::Text, [](const DeviceReport& r) { return std::string(WorkModeName(r.params.workMode)); }},
      {"host_port", Kind::Number, [](const DeviceReport& r) { return std::to_string(r.params.hostPort); }},
      {"host_ip", Kind::Text, [](const DeviceReport& r) { return FormatDottedAddress(r.params.hostAddress); }},
      {"version", Kind::Text, [](const DeviceReport& r) { return DecodeVersion(r.version); }},
      {"mac", Kind::Text, [](const DeviceReport& r) { return FormatMac(r.mac); }},
      {"serial_byte", Kind::Number, [](const DeviceReport& r) { return std::to_string(r.params.serialParam); }},
      {"duplicate_ip", Kind::Flag, nullptr},
      {"duplicate_mac", Kind::Flag, nullptr},
  };
  return fields;
}

// For each report: does a terminal of another MAC report its address, and one
// of another address its MAC?
struct Conflicts {
  std::vector<bool> ip, mac;
};

Conflicts FindConflicts(const std::vector<DeviceReport>& reports) {
  std::map<Ipv4, std::set<Mac>> macsOf;
  std::map<Mac, std::set<Ipv4>> addressesOf;
  for (const auto& r : reports) {
    macsOf[r.params.address].insert(r.mac);
    addressesOf[r.mac].insert(r.params.address);
  }
  Conflicts c;
  for (const auto& r : reports) {
    c.ip.push_back(macsOf[r.params.address].size() > 1);
    c.mac.push_back(addressesOf[r.mac].size() > 1);
  }
  return c;
}

std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(Fields().size(), 0);
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) line += "  ";
      line += row[i];
      if (i + 1 < row.size()) line.append(widths[i] - DisplayWidth(row[i]), ' ');
    }
    out += line + "\n";
  }
  return out;
}

std::string Csv(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      out += CsvCell(row[i]);
    }
    out += "\n";
  }
  return out;
}

std::string Json(const std::vector<std::vector<std::string>>& rows) {
  QJsonArray array;
  for (const auto& row : rows) {
    QJsonObject object;
    for (std::size_t i = 0; i < Fields().size(); ++i) {
      const Field& f = Fields()[i];
      const QString key = QString::fromUtf8(f.name.data(), static_cast<qsizetype>(f.name.size()));
      if (f.kind == Kind::Number)
        object.insert(key, std::stoi(row[i]));
      else if (f.kind == Kind::Flag)
        object.insert(key, row[i] == "yes");
      else
        object.insert(key, QString::fromStdString(row[i]));
    }
    array.append(object);
  }
  return QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
}

std::string Joined(const std::set<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : ", ") + t;
  return out;
}

}  // namespace

std::optional<Format> ParseFormat(std::string_view text) {
  if (text == "table") return Format::Table;
  if (text == "csv") return Format::Csv;
  if (text == "json") return Format::Json;
  return std::nullopt;
}

const std::vector<std::string_view>& RecordFields() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const auto& f : Fields()) n.push_back(f.name);
    return n;
  }();
  return names;
}

bool ReadOnlyField(std::string_view name) {
  return name == "version" || name == "serial_byte" || name == "duplicate_ip" || name == "duplicate_mac";
}

std::vector<std::vector<std::string>> RecordTexts(const std::vector<DeviceReport>& reports) {
  const Conflicts conflicts = FindConflicts(reports);
  std::vector<std::vector<std::string>> rows;
  for (std::size_t r = 0; r < reports.size(); ++r) {
    std::vector<std::string> texts;
    for (const auto& f : Fields())
      if (f.text) texts.push_back(f.text(reports[r]));
    texts.push_back(conflicts.ip[r] ? "yes" : "no");
    texts.push_back(conflicts.mac[r] ? "yes" : "no");
    rows.push_back(std::move(texts));
  }
  return rows;
}

std::vector<std::string> ConflictWarnings(const std::vector<DeviceReport>& reports) {
  std::map<Ipv4, std::set<std::string>> macsOf;
  std::map<Mac, std::set<std::string>> addressesOf;
  for (const auto& r : reports) {
    macsOf[r.params.address].insert(FormatMac(r.mac));
    addressesOf[r.mac].insert(FormatDottedAddress(r.params.address));
  }
  std::vector<std::string> lines;
  for (const auto& [address, macs] : macsOf)
    if (macs.size() > 1)
      lines.push_back(std::to_string(macs.size()) + " terminals report the address " + FormatDottedAddress(address) +
                      " (MAC addresses " + Joined(macs) + ")");
  for (const auto& [mac, addresses] : addressesOf)
    if (addresses.size() > 1)
      lines.push_back(std::to_string(addresses.size()) + " terminals report the MAC address " + FormatMac(mac) +
                      " (addresses " + Joined(addresses) + ")");
  return lines;
}

std::string FormatRecords(const std::vector<DeviceReport>& reports, Format format) {
  std::vector<std::vector<std::string>> rows = RecordTexts(reports);
  if (format == Format::Json) return Json(rows);
  if (format == Format::Table)
    for (auto& row : rows)
      for (auto& cell : row) cell = Escaped(cell);
  rows.insert(rows.begin(), {RecordFields().begin(), RecordFields().end()});
  return format == Format::Csv ? Csv(rows) : Table(rows);
}

std::string CsvCell(std::string_view text) {
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return c == ',' || c == '"' || b < 0x20 || b == 0x7F;
  });
  if (plain) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace ombrel::cli
