#include "cli/Records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>

#include "cli/Values.h"
#include "table/TextConv.h"

namespace ombrel::cli {
namespace {

struct Field {
  std::string_view name;
  bool number;  // a JSON number rather than a string
  std::string (*text)(const DeviceReport&);
};

const std::vector<Field>& Fields() {
  static const std::vector<Field> fields{
      {"ip", false, [](const DeviceReport& r) { return FormatDottedAddress(r.address); }},
      {"gateway", false, [](const DeviceReport& r) { return FormatDottedAddress(r.gateway); }},
      {"subnet_mask", false, [](const DeviceReport& r) { return FormatDottedAddress(r.subnetMask); }},
      {"tcp_port", true, [](const DeviceReport& r) { return std::to_string(r.tcpPort); }},
      {"udp_port", true, [](const DeviceReport& r) { return std::to_string(r.udpPort); }},
      {"parity", false, [](const DeviceReport& r) { return std::string(ParityName(r.serialParam)); }},
      {"baud", true, [](const DeviceReport& r) { return std::to_string(BaudRate(r.serialParam)); }},
      {"work_mode", false, [](const DeviceReport& r) { return std::string(WorkModeName(r.workMode)); }},
      {"host_port", true, [](const DeviceReport& r) { return std::to_string(r.hostPort); }},
      {"host_ip", false, [](const DeviceReport& r) { return FormatDottedAddress(r.hostAddress); }},
      {"version", false, [](const DeviceReport& r) { return DecodeVersion(r.version); }},
      {"mac", false, [](const DeviceReport& r) { return FormatMac(r.mac); }},
      {"serial_byte", true, [](const DeviceReport& r) { return std::to_string(r.serialParam); }},
  };
  return fields;
}

// Columns line up by characters, not bytes: a version text may be Chinese.
std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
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

std::string Json(const std::vector<DeviceReport>& reports) {
  QJsonArray array;
  for (const auto& r : reports) {
    QJsonObject object;
    for (const auto& f : Fields()) {
      const QString key = QString::fromUtf8(f.name.data(), static_cast<qsizetype>(f.name.size()));
      const std::string text = f.text(r);
      if (f.number)
        object.insert(key, std::stoi(text));
      else
        object.insert(key, QString::fromStdString(text));
    }
    array.append(object);
  }
  return QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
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

std::vector<std::string> RecordTexts(const DeviceReport& report) {
  std::vector<std::string> texts;
  for (const auto& f : Fields()) texts.push_back(f.text(report));
  return texts;
}

std::string FormatRecords(const std::vector<DeviceReport>& reports, Format format) {
  if (format == Format::Json) return Json(reports);
  std::vector<std::vector<std::string>> rows{{RecordFields().begin(), RecordFields().end()}};
  for (const auto& r : reports) rows.push_back(RecordTexts(r));
  return format == Format::Csv ? Csv(rows) : Table(rows);
}

std::string CsvCell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace ombrel::cli
