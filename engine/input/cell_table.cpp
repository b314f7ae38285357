// The cell table: the text of a delimited or line-per-cell table and the
// index of its cells.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/input/input_reader.h"
#include "engine/input/input_state.h"
#include "platform/file.h"

namespace morv {

namespace {

constexpr std::size_t kMaxCellSeparator = 30;
constexpr std::size_t kMaxMarker = 150;

struct TableSpec {
  std::string separator = "\t";
  std::string begin;
  std::string end;
};

// "{}" introduces the cell separator (to the end of the table description); "[]" in the
// text before it splits a begin marker from an end marker.
TableSpec parseSpec(std::string_view spec) {
  TableSpec t;
  std::string_view markers = spec;
  const std::size_t braces = spec.find("{}");
  if (braces != std::string_view::npos) {
    std::string_view sep = spec.substr(braces + 2, kMaxCellSeparator);
    if (!sep.empty()) t.separator.assign(sep);
    markers = spec.substr(0, braces);
  }
  const std::size_t brackets = markers.find("[]");
  if (brackets != std::string_view::npos) {
    t.begin.assign(markers.substr(0, std::min(brackets, kMaxMarker)));
    t.end.assign(markers.substr(brackets + 2, kMaxMarker));
  }
  return t;
}

// Removes "[+" from a marker; true when it was there (the marker then
// belongs to the table).
bool takeInclusive(std::string* marker) {
  const std::size_t at = marker->find("[+");
  if (at == std::string::npos) return false;
  marker->erase(at, 2);
  return true;
}

void addCell(CellTable& table, std::size_t start, std::size_t end) {
  // A cell that would start past what a 32-bit offset holds is not indexed.
  if (table.count >= kMaxCells || start > static_cast<std::size_t>(INT32_MAX)) return;
  Cell& cell = table.cells[table.count++];
  cell.start = static_cast<std::int32_t>(start);
  cell.length = static_cast<std::uint32_t>(std::min<std::size_t>(end - start, UINT32_MAX));
}

}  // namespace

int ReadTable(CellTable& table, std::string_view source, std::string_view spec, int mode) {
  table.clear();
  TableSpec t = parseSpec(spec);
  std::size_t from = 0;
  if (!t.begin.empty()) {
    const bool inclusive = takeInclusive(&t.begin);
    const std::size_t at = t.begin.empty() ? 0 : source.find(t.begin);
    if (at == std::string_view::npos) {
      from = source.size();
    } else {
      from = inclusive ? at : at + t.begin.size();
    }
  }
  std::size_t to = source.size();
  if (!t.end.empty()) {
    const bool inclusive = takeInclusive(&t.end);
    const std::size_t at = t.end.empty() ? std::string_view::npos : source.find(t.end, from);
    if (at != std::string_view::npos) to = inclusive ? at + t.end.size() : at;
  }
  if (to < from) to = from;  // a negative length counts as 0
  if (table.text.capacity() < kMinCellText) table.text.reserve(kMinCellText);
  table.text.assign(source.substr(from, to - from));
  table.separator = t.separator;

  const std::string& text = table.text;
  const std::size_t n = text.size();
  if (mode == 2) {
    // One cell per line; a run of line-end characters is one break.
    std::size_t start = 0;
    for (std::size_t i = 0; i < n && table.count < kMaxCells; ++i) {
      if (text[i] != '\r' && text[i] != '\n') continue;
      addCell(table, start, i);
      while (i + 1 < n && (text[i + 1] == '\r' || text[i + 1] == '\n')) ++i;
      start = i + 1;
    }
    if (start < n) addCell(table, start, n);
  } else if (mode == 1) {
    // Delimited: a quote right behind a separator (or at the start) opens a
    // quoted cell in which separators do not count; the quotes stay.
    const std::string& sep = t.separator;
    std::size_t start = 0;
    bool quoted = n > 0 && text[0] == '"';
    for (std::size_t i = quoted ? 1 : 0; i < n && table.count < kMaxCells; ++i) {
      if (quoted) {
        if (text[i] == '"') quoted = false;
        continue;
      }
      if (text.compare(i, sep.size(), sep) != 0) continue;
      addCell(table, start, i);
      i += sep.size() - 1;
      start = i + 1;
      if (start < n && text[start] == '"') {
        quoted = true;
        ++i;
      }
    }
    if (table.count < kMaxCells && (start < n || (n > 0 && start == n && n >= sep.size() &&
                                                  text.compare(n - sep.size(), sep.size(), sep) == 0))) {
      addCell(table, start, n);
    }
  }
  return table.count;
}

std::vector<std::string_view> TableLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    if (i > start) lines.push_back(text.substr(start, i - start));
    while (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string_view TableColumn(std::string_view line, std::string_view separator, int column) {
  if (column < 0) return {};
  if (separator.empty()) return column == 0 ? line : std::string_view{};
  int current = 0;
  std::size_t start = 0;
  bool quoted = !line.empty() && line[0] == '"';
  for (std::size_t i = quoted ? 1 : 0; i < line.size(); ++i) {
    if (quoted) {
      if (line[i] == '"') quoted = false;
      continue;
    }
    if (line.compare(i, separator.size(), separator) != 0) continue;
    if (current == column) return line.substr(start, i - start);
    ++current;
    start = i + separator.size();
    i = start - 1;
    if (start < line.size() && line[start] == '"') {
      quoted = true;
      ++i;
    }
  }
  return current == column ? line.substr(std::min(start, line.size())) : std::string_view{};
}

int ReadTableFile(CellTable& table, std::string_view path, std::string_view spec, int mode) {
  std::string source;
  if (!platform::readWholeFile(path, &source).isOk()) {
    table.clear();
    return -1;
  }
  return ReadTable(table, source, spec, mode);
}

}  // namespace morv
