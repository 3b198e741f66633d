#pragma once
// What set-params, set-mac and apply tell of each change, for a person (the
// fields as "baud 9600 → 19200") and for a script (one JSON document).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Records.h"

namespace ombrel::cli {

struct ChangeReport {
  std::optional<int> line;  // apply's plan line
  std::string target;       // the address the change went to
  std::string mac;          // the terminal's MAC address, when it answered the query
  std::string kind;         // "parameters", "mac" or "none" (an inventory row as planned already)
  std::string verdict;      // done, refused, not carried out, unknown, not sent
  int status = 0;           // the exit status this change alone would give
  std::string message;      // the text line's words
  std::vector<FieldChange> fields;  // asked for, as old → new
};

// "baud 9600 → 19200, tcp_port 4001 → 4100", texts escaped.
std::string FieldsText(const std::vector<FieldChange>& fields);

// The document: format_version, the changes in order and, for apply, the
// summary's counts by name.
using Counts = std::vector<std::pair<std::string, std::size_t>>;
std::string ChangesJson(const std::vector<ChangeReport>& changes, const std::optional<Counts>& summary);
// The same document in pieces, so that each change is out before the next goes:
// the head, each change (`first` for the first), the tail (`any` after one or more).
std::string ChangesJsonHead();
std::string ChangesJsonItem(const ChangeReport& change, bool first);
std::string ChangesJsonTail(bool any, const std::optional<Counts>& summary);

}  // namespace ombrel::cli
