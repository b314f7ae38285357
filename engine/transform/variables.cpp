// Variable expansion.
#include "engine/transform/variables.h"

#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the decimal number at `text[*i]` (at most 4 digits are taken as the
// number; further digits stay in the text).  Returns -1 when no digit is
// there.
int readNumber(std::string_view text, std::size_t* i) {
  int n = -1;
  std::size_t digits = 0;
  while (*i < text.size() && isDigit(text[*i]) && digits < 4) {
    n = (n < 0 ? 0 : n * 10) + (text[*i] - '0');
    ++*i;
    ++digits;
  }
  return n;
}

bool startsAt(std::string_view text, std::size_t i, std::string_view what) {
  return text.substr(i, what.size()) == what;
}

// Appends `value` when it fits within `size`; a reference that does not fit
// is dropped whole.  A traced substitution records where it went.
void appendReference(std::string* out, std::string_view value, std::size_t size,
                     ExpansionTrace* trace = nullptr) {
  if (out->size() + value.size() > size) return;
  if (trace != nullptr && !value.empty()) trace->substituted.push_back({out->size(), value.size()});
  out->append(value);
}

std::string today(const char* format) {
  const std::tm t = platform::localTime(platform::calendarSeconds());
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buffer;
}

}  // namespace

std::string ExpandVariables(const RuleVariables& vars, std::string_view text, std::size_t size) {
  return ExpandVariablesTraced(vars, text, size, nullptr);
}

void ClearInputVariables(RuleVariables& vars) {
  for (std::string& v : vars.vv) v.clear();
  for (std::string& v : vars.ww) v.clear();
  vars.keptInput.clear();
  for (std::string& v : vars.keepSlots) v.clear();
}

std::string ExpandVariablesTraced(const RuleVariables& vars, std::string_view text, std::size_t size,
                                  ExpansionTrace* trace) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (startsAt(text, i, "VV_")) {
      std::size_t j = i + 3;
      const int n = readNumber(text, &j);
      if (n >= 1 && n <= RuleVariables::kVvCount) {
        appendReference(&out, vars.vv[static_cast<std::size_t>(n - 1)], size, trace);
        i = j;
        continue;
      }
      // Out of range: the first character goes, the rest is copied as text.
      ++i;
      continue;
    }
    if (startsAt(text, i, "QT_DATE") || startsAt(text, i, "QT_MONTH") ||
        startsAt(text, i, "QT_YEAR")) {
      const bool date = text[i + 3] == 'D';
      const bool month = text[i + 3] == 'M';
      appendReference(&out, today(date ? "%04d%02d%02d" : month ? "%04d%02d" : "%04d"), size);
      i += date ? 7 : month ? 8 : 7;
      if (i < text.size() && platform::isSeparator(text[i]) && trace != nullptr) {
        trace->dateFolders.push_back(out.size());
      } else if (i < text.size() && platform::isSeparator(text[i])) {
        // The folder named so far is made so that a path built from the
        // date exists when the keyword writes into it.  A folder that
        // cannot be made shows when the keyword's own write fails.
        (void)platform::createFolders(out);
      }
      continue;
    }
    if (vars.extendedTable && (startsAt(text, i, "FF_") || startsAt(text, i, "WW_"))) {
      const bool ff = text[i] == 'F';
      std::size_t j = i + 3;
      const int n = readNumber(text, &j);
      if (ff && n >= 1 && n <= RuleVariables::kFfExpandable &&
          vars.ffPresent[static_cast<std::size_t>(n - 1)]) {
        appendReference(&out, vars.ff[static_cast<std::size_t>(n - 1)], size, trace);
        i = j;
        continue;
      }
      if (!ff && n >= 1 && n <= RuleVariables::kWwCount) {
        appendReference(&out, vars.ww[static_cast<std::size_t>(n - 1)], size, trace);
        i = j;
        continue;
      }
    }
    if (startsAt(text, i, "GETKEEP")) {
      appendReference(&out, vars.keptInput, size, trace);
      i += 7;
      continue;
    }
    if (out.size() < size) out.push_back(text[i]);
    ++i;
  }
  return out;
}

namespace {

template <typename Vars, typename Result>
Result* lookUp(Vars& vars, std::string_view name) {
  if (name.size() < 4 || name[2] != '_') return nullptr;
  const bool vv = platform::startsWithIgnoreCase(name, "VV_");
  const bool ww = platform::startsWithIgnoreCase(name, "WW_");
  if (!vv && !(ww && vars.extendedTable)) return nullptr;
  std::size_t j = 3;
  const int n = readNumber(name, &j);
  if (j != name.size()) return nullptr;
  if (vv && n >= 1 && n <= RuleVariables::kVvCount) return &vars.vv[static_cast<std::size_t>(n - 1)];
  if (ww && n >= 1 && n <= RuleVariables::kWwCount) return &vars.ww[static_cast<std::size_t>(n - 1)];
  return nullptr;
}

}  // namespace

const std::string* namedVariable(const RuleVariables& vars, std::string_view name) {
  return lookUp<const RuleVariables, const std::string>(vars, name);
}

std::string* namedVariable(RuleVariables& vars, std::string_view name) {
  return lookUp<RuleVariables, std::string>(vars, name);
}

}  // namespace morv
