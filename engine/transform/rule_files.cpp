// Counter and variable files beside the mapping, and the checks of the
// paths that file keywords build.
#include "engine/transform/rule_files.h"

#include <algorithm>
#include <cstdio>

#include "engine/transform/expression.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

namespace pf = platform;

// Longest path a keyword may build (the engine's path width).
constexpr std::size_t kMaxRulePath = 250;
// Expansions of a path are made this wide first, so that a reference that
// would not fit is seen (and the path refused) instead of being dropped.
constexpr std::size_t kPathExpansion = 40000;

bool overlaps(std::size_t a, std::size_t aEnd, const ExpansionTrace::Span& s) {
  return a < s.start + s.length && s.start < aEnd;
}

}  // namespace

bool ReadFileStart(std::string_view path, std::size_t limit, std::string* out) {
  pf::File f;
  if (!pf::File::open(path, pf::Access::kRead, pf::Share::kReadWrite, pf::Disposition::kOpenExisting, &f).isOk()) {
    return false;
  }
  out->assign(limit, '\0');
  std::size_t got = 0;
  if (!f.readAt(0, out->data(), limit, &got).isOk()) return false;
  out->resize(got);
  return true;
}

bool WriteFileDurably(std::string_view path, std::string_view data) {
  const std::string work = std::string(path) + "$";
  if (!pf::writeWholeFile(work, data, /*sync=*/true).isOk()) {
    (void)pf::deleteFile(work);  // a half-written work file is of no use
    return false;
  }
  if (!pf::replaceFile(work, path).isOk()) {
    (void)pf::deleteFile(work);  // the old file stays as it was
    return false;
  }
  // The rename reaches the disk with the folder; the new content is already
  // there, so a failing folder sync can at worst bring back the old file.
  return pf::syncFolder(pf::folderOf(path)).isOk();
}

std::string BesideMapping(std::string_view mappingPath, std::string_view ext) {
  const std::size_t nameAt = pf::nameStart(mappingPath);
  const std::size_t dot = mappingPath.rfind('.');
  const std::string_view base =
      dot != std::string_view::npos && dot >= nameAt ? mappingPath.substr(0, dot) : mappingPath;
  return std::string(base) + "." + std::string(ext);
}

std::string FileVariablePath(std::string_view mappingPath, int n) {
  return BesideMapping(mappingPath, "FF" + std::to_string(n));
}

int LoadFileVariables(RuleVariables& vars, std::string_view mappingPath) {
  int present = 0;
  for (int n = 1; n <= RuleVariables::kFfCount; ++n) {
    const std::size_t i = static_cast<std::size_t>(n - 1);
    std::string content;
    vars.ffPresent[i] = pf::readWholeFile(FileVariablePath(mappingPath, n), &content).isOk();
    if (content.size() > kFileVariableWidth) content.resize(kFileVariableWidth);
    vars.ff[i] = vars.ffPresent[i] ? std::move(content) : std::string();
    if (vars.ffPresent[i]) ++present;
  }
  return present;
}

bool StoreFileVariable(RuleVariables& vars, std::string_view mappingPath, int n, std::string_view value) {
  if (n < 1 || n > RuleVariables::kFfCount) return false;
  const std::size_t i = static_cast<std::size_t>(n - 1);
  const std::string_view kept = value.substr(0, kFileVariableWidth);
  const bool written = WriteFileDurably(FileVariablePath(mappingPath, n), kept);
  vars.ffPresent[i] = written;
  vars.ff[i] = written ? std::string(kept) : std::string();
  return written;
}

CounterRange ParseCounterRange(std::string_view argument) {
  CounterRange range;
  if (!argument.empty() && ((argument[0] >= '0' && argument[0] <= '9') || argument[0] == ' ')) {
    range.start = LeadingInteger(argument);
  }
  const std::size_t comma = argument.find(',');
  if (comma != std::string_view::npos) {
    bool digits = false;
    const std::int64_t end = LeadingInteger(argument.substr(comma + 1), &digits);
    if (digits && end > range.start) range.end = end;
  }
  if (range.end <= range.start) range.end = std::max<std::int64_t>(range.start, 4294967290LL);
  return range;
}

std::int64_t NextCounterValue(std::string_view last, const CounterRange& range) {
  bool digits = false;
  const std::int64_t previous = LeadingInteger(last, &digits);
  if (!digits) return range.start;
  // previous + 1 without overflow: a counter at the limit passes its end.
  if (previous >= range.end) return range.start;
  const std::int64_t next = previous + 1;
  return next < range.start ? range.start : next;
}

bool DrawCounter(std::string_view path, const CounterRange& range, std::int64_t* value, std::string* why) {
  std::string last;
  if (pf::fileExists(path)) {
    const pf::Status read = pf::readWholeFile(path, &last);
    if (!read.isOk()) {
      *why = "Counter file cannot be read: " + std::string(path) + " (" + read.toString() + ")";
      return false;
    }
  }
  const std::int64_t next = NextCounterValue(last, range);
  if (!WriteFileDurably(path, std::to_string(next))) {
    *why = "Counter file cannot be written: " + std::string(path);
    return false;
  }
  *value = next;
  return true;
}

bool CheckRulePath(std::string_view path, const ExpansionTrace& trace, bool allUntrusted, std::string* why) {
  if (path.empty()) {
    *why = "empty path";
    return false;
  }
  if (path.size() > kMaxRulePath) {
    *why = "path longer than 250 characters";
    return false;
  }
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20) {
      *why = "control character in path";
      return false;
    }
  }
  for (const ExpansionTrace::Span& s : trace.substituted) {
    if (s.start == 0) continue;  // a value that begins the path names its folder
    const std::string_view part = path.substr(s.start, s.length);
    if (part.find(':') != std::string_view::npos) {
      *why = "a variable's value names a drive inside the path";
      return false;
    }
    if (pf::isSeparator(part.front()) && path[s.start - 1] == ':') {
      *why = "a variable's value names the root of a drive";
      return false;
    }
  }
  // A parent-folder step that a variable (or the input) put there.
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = begin;
    while (end < path.size() && !pf::isSeparator(path[end])) ++end;
    if (path.substr(begin, end - begin) == "..") {
      const bool fromData =
          allUntrusted || std::any_of(trace.substituted.begin(), trace.substituted.end(),
                                      [&](const ExpansionTrace::Span& s) { return overlaps(begin, end, s); });
      if (fromData) {
        *why = "parent folder step (..) from data";
        return false;
      }
    }
    begin = end + 1;
  }
  return true;
}

bool ExpandRulePath(const RuleVariables& vars, std::string_view argument, std::string* path, std::string* why) {
  ExpansionTrace trace;
  *path = ExpandVariablesTraced(vars, argument, kPathExpansion, &trace);
  if (!CheckRulePath(*path, trace, false, why)) return false;
  for (const std::size_t at : trace.dateFolders) {
    // A folder that cannot be made shows when the keyword's own step fails.
    (void)pf::createFolders(path->substr(0, at));
  }
  return true;
}

}  // namespace morv
