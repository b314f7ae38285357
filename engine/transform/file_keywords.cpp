// File keywords of field rules: folders, renames, files written from a
// value, values read from files, and the stop on an existing file.
//
// Every path comes from a keyword argument whose variables are expanded;
// the parts a variable (and so, possibly, the input) put there may not step
// out of the folder the rule names, or name a drive (CheckRulePath).  A
// refused path is logged and nothing is touched.  Keywords that change the
// disk act only while a conversion runs, not in a key lookup.
#include <algorithm>
#include <vector>

#include "engine/rules/keyword_registry.h"
#include "engine/transform/expression.h"
#include "engine/transform/expression_keywords.h"
#include "engine/transform/keyword_support.h"
#include "engine/transform/rule_files.h"
#include "platform/file.h"

namespace morv {
namespace {

using namespace expr_internal;
namespace pf = platform;

constexpr std::string_view kIfExist = "IFEXIST";

// The argument expanded into a checked path; logs and gives false when the
// path is refused.
bool rulePath(RuleEnv& env, std::string_view argument, std::string* path) {
  std::string why;
  if (ExpandRulePath(env.mapping.variables, argument, path, &why)) return true;
  logLine(env, "File path refused (" + why + "): " + path->substr(0, 300));
  return false;
}

void createDirectory(const RuleStep&, FieldRuleState& st, RuleEnv& env) {
  if (!inConversion(env)) return;
  // The whole path is the field's value, and so may come from the input.
  ExpansionTrace trace;
  std::string why;
  const std::string& folder = st.working();
  if (!CheckRulePath(folder, trace, /*allUntrusted=*/true, &why)) {
    logLine(env, "Folder refused (" + why + "): " + folder.substr(0, 300));
    return;
  }
  const pf::Status made = pf::createFolders(folder);
  if (!made.isOk()) logLine(env, "Folder not created: " + folder + " (" + made.toString() + ")");
}

// "old, new": blanks after the comma are skipped.
bool splitRename(std::string_view argument, std::string_view* from, std::string_view* to) {
  const std::size_t comma = argument.find(',');
  if (comma == std::string_view::npos) return false;
  *from = argument.substr(0, comma);
  std::string_view rest = argument.substr(comma + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  *to = rest;
  return true;
}

// Copies every file matching `pattern` into the folder `to` under its own
// name; an existing target is left alone.  Returns the number of matches.
int copyMatching(RuleEnv& env, const std::string& pattern, const std::string& to) {
  std::vector<pf::FindEntry> found;
  (void)pf::findFiles(pattern, &found);  // a missing folder lists nothing
  const std::string folder = pf::folderOf(pattern);
  int matches = 0;
  for (const pf::FindEntry& e : found) {
    if (e.isFolder) continue;
    ++matches;
    const std::string target = pf::joinPath(to, e.name);
    const pf::Status copied = pf::copyFile(folder + e.name, target, /*failIfExists=*/true);
    if (!copied.isOk()) logLine(env, "File not copied: " + folder + e.name + " to " + target + " (" + copied.toString() + ")");
  }
  return matches;
}

template <bool kIfExists>
void fileRename(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  if (!inConversion(env)) return;
  std::string_view fromArg, toArg;
  if (!splitRename(step.value, &fromArg, &toArg)) {
    logLine(env, "FILERENAME needs old name, comma, new name: " + std::string(step.value));
    return;
  }
  std::string from, to;
  if (!rulePath(env, fromArg, &from) || !rulePath(env, toArg, &to)) return;
  if (from.find('*') != std::string::npos) {
    if (copyMatching(env, from, to) == 0 && kIfExists) env.conversion.switches.keepInput = true;
    return;
  }
  if (!pf::fileExists(from)) {
    // The file the input goes with has not arrived yet: the input waits.
    if (kIfExists) {
      env.conversion.switches.keepInput = true;
    } else {
      logLine(env, "File to rename not found: " + from);
    }
    return;
  }
  const pf::Status moved = pf::moveOrCopy(from, to);
  if (!moved.isOk()) logLine(env, "File not renamed: " + from + " to " + to + " (" + moved.toString() + ")");
}

template <bool kSkipEmpty>
void createFileForThisContain(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (!inConversion(env)) return;
  const std::string& content = st.working();
  if (kSkipEmpty && content.empty()) return;
  std::string path;
  if (!rulePath(env, step.value, &path)) return;
  (void)pf::createFolders(pf::folderOf(path));  // a missing folder shows in the write
  if (!WriteFileDurably(path, content)) logLine(env, "File not written: " + path);
}

// The GETCONTAINFROMFILE family, told apart by what follows the name:
//   GETCONTAINFROMFILE x           the file's content
//   GETCONTAINFROMFILESEPARATOR x  "path,separator": its lines joined by the separator
//   GETCONTAINFROMFILECUTLINES x   "path,n": its first n lines (default 1), joined by CR LF
//   GETCONTAINFROMFILEDEL+ x       the content, then the file is deleted
// A name with "*" reads the first matching file.  An argument ending in
// "IFEXIST" makes the file optional: a missing file leaves the value; else a
// missing file empties the value and is logged.
void getContainFromFile(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const std::string_view form = step.key.substr(std::min<std::size_t>(18, step.key.size()));
  const bool separatorForm = pf::startsWithIgnoreCase(form, "SEPARATOR");
  const bool cutLinesForm = pf::startsWithIgnoreCase(form, "CUTLINES");
  const bool deleteForm = pf::startsWithIgnoreCase(form, "DEL");
  std::string_view argument = step.value;
  bool optional = false;
  if (argument.size() >= kIfExist.size() &&
      pf::equalsIgnoreCase(argument.substr(argument.size() - kIfExist.size()), kIfExist)) {
    optional = true;
    argument.remove_suffix(kIfExist.size());
  }
  std::string_view pathArg = argument, extra;
  if (separatorForm || cutLinesForm) {
    const std::size_t comma = argument.find(',');
    if (comma != std::string_view::npos) {
      pathArg = argument.substr(0, comma);
      extra = argument.substr(comma + 1);
    }
  }
  std::string path;
  if (!rulePath(env, trimBlanks(pathArg), &path)) return;
  if (path.find('*') != std::string::npos) {
    std::vector<pf::FindEntry> found;
    (void)pf::findFiles(path, &found);  // a missing folder lists nothing
    const auto file = std::find_if(found.begin(), found.end(), [](const pf::FindEntry& e) { return !e.isFolder; });
    path = file != found.end() ? pf::folderOf(path) + file->name : std::string();
  }
  std::string content;
  // More than the value can hold is never read: the joined forms need at
  // most a few times the value's size.
  const std::size_t limit = 4 * st.capacity + 4096;
  if (path.empty() || !pf::fileExists(path) || !ReadFileStart(path, limit, &content)) {
    if (optional) return;
    logLine(env, "File to read not found: " + std::string(pathArg));
    setValue(st, "");
    return;
  }
  if (separatorForm || cutLinesForm) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < content.size(); ++i) {
      const char c = content[i];
      if (c == '\r' || c == '\n') {
        if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
        lines.push_back(std::move(line));
        line.clear();
      } else {
        line += c;
      }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    std::size_t take = lines.size();
    std::string joint = std::string(extra);
    if (cutLinesForm) {
      bool digits = false;
      const std::int64_t n = LeadingInteger(extra, &digits);
      take = std::min<std::size_t>(lines.size(), digits && n > 0 ? static_cast<std::size_t>(n) : 1);
      joint = "\r\n";
    }
    content.clear();
    for (std::size_t i = 0; i < take && content.size() <= st.capacity; ++i) {
      if (i > 0) content += joint;
      content += lines[i];
    }
  }
  setValue(st, content);
  if (deleteForm && inConversion(env)) {
    const pf::Status gone = pf::deleteFile(path);
    if (!gone.isOk()) logLine(env, "File read but not deleted: " + path + " (" + gone.toString() + ")");
  }
}

// IFFILEEXISTSTOPDONTDELINPUT x: when the file x names exists (a name with
// "*": any file matching it), the walk ends and the input stays in place.
void ifFileExistStopDontDelInput(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  if (!inConversion(env)) return;
  std::string path;
  if (!rulePath(env, step.value, &path)) return;
  bool exists = false;
  if (path.find('*') != std::string::npos) {
    std::vector<pf::FindEntry> found;
    (void)pf::findFiles(path, &found);  // a missing folder lists nothing
    exists = std::any_of(found.begin(), found.end(), [](const pf::FindEntry& e) { return !e.isFolder; });
  } else {
    exists = pf::fileExists(path);
  }
  if (!exists) return;
  env.conversion.switches.fileExistStop = true;
  env.conversion.switches.stopWalk = true;
  st.endList = true;
}

}  // namespace

void RegisterFileKeywords(KeywordRegistry& registry) {
  const struct {
    std::string_view name;
    void (*apply)(const RuleStep&, FieldRuleState&, RuleEnv&);
  } rows[] = {
      {"CREATEDIRECTORY", createDirectory},
      {"FILERENAME", fileRename<false>},
      {"FILERENAMEIFEXIST", fileRename<true>},
      {"CREATEFILE4THISCONTAIN", createFileForThisContain<false>},
      {"CREATEFILE4THISCONTAINNOZEROBYTE", createFileForThisContain<true>},
      {"GETCONTAINFROMFILE", getContainFromFile},
      {"IFFILEEXISTSTOPDONTDELINPUT", ifFileExistStopDontDelInput},
  };
  for (const auto& row : rows) registry.bind(row.name, row.apply);
}

}  // namespace morv
