// Value translation rows: a rule key that is no keyword translates the value
// ("M=Male", "F*=Female") or replaces the key text inside it.
#include "engine/input/extraction.h"
#include "engine/input/extraction_internal.h"
#include "engine/rules/mapping_context.h"
#include "engine/transform/variables.h"
#include "platform/path.h"

namespace morv {
namespace {

constexpr std::string_view kNvpCounter = "NVPCOUNTER";
constexpr std::string_view kKeptInput = "KEEPINPUTFORLATERUSE";

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Position of `what` in `text` at or after `from`, found without regard to
// case; npos when absent or `what` is empty.
std::size_t findIgnoreCase(std::string_view text, std::string_view what, std::size_t from) {
  if (what.empty() || text.size() < what.size()) return std::string_view::npos;
  for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < what.size() && upperAscii(text[i + k]) == upperAscii(what[k])) ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

// "0=" and the first item, then CR, the item's number, "=" and the item for
// every further item separated by `separator`.
std::string numberedLines(std::string_view value, std::string_view separator) {
  std::string out = "0=";
  std::size_t from = 0;
  int number = 1;
  for (;;) {
    const std::size_t at = findIgnoreCase(value, separator, from);
    if (at == std::string_view::npos) break;
    out.append(value.substr(from, at - from));
    out += '\r' + std::to_string(number++) + '=';
    from = at + separator.size();
  }
  out.append(value.substr(from));
  return out;
}

// Every occurrence of `what`, left to right without overlap, becomes `with`.
std::string replaceAll(std::string_view value, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = findIgnoreCase(value, what, from);
    if (at == std::string_view::npos) break;
    out.append(value.substr(from, at - from));
    out.append(with);
    from = at + what.size();
  }
  out.append(value.substr(from));
  return out;
}

// The stretch forms: "A[]B" replaces every stretch from A to the next B,
// both included; "A][B" replaces what lies between A and the next B and
// keeps both.  An empty A starts at the beginning of the value, an empty B
// ends at its end.
std::string replaceStretches(std::string_view value, std::string_view open, std::string_view close,
                             bool keepMarkers, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  while (from <= value.size()) {
    const std::size_t start = open.empty() ? from : findIgnoreCase(value, open, from);
    if (start == std::string_view::npos) break;
    const std::size_t inner = start + open.size();
    std::size_t end = close.empty() ? value.size() : findIgnoreCase(value, close, inner);
    if (end == std::string_view::npos) break;
    out.append(value.substr(from, start - from));
    if (keepMarkers) out.append(value.substr(start, open.size()));
    out.append(with);
    if (keepMarkers) out.append(value.substr(end, close.size()));
    from = end + close.size();
    if (open.empty() || close.empty()) break;  // an open end stands for one stretch
  }
  if (from < value.size()) out.append(value.substr(from));
  return out;
}

std::string resolveArgument(std::string_view argument, const RuleVariables& vars) {
  if (platform::equalsIgnoreCase(argument, kKeptInput)) return vars.keptInput;
  if (platform::startsWithIgnoreCase(argument, "VV_") ||
      platform::startsWithIgnoreCase(argument, "WW_")) {
    std::string name(argument);
    name[0] = upperAscii(name[0]);
    name[1] = upperAscii(name[1]);
    if (const std::string* v = namedVariable(vars, name)) return *v;
  }
  return std::string(argument);
}

void translate(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  // A value that IFEMPTY or IFNOTEMPTY assigned stays as assigned.
  if (st.assigned) return;
  const std::string value = extraction::currentText(st);
  const std::string argument = resolveArgument(step.value, env.mapping.variables);
  bool whole = false;
  const std::string result = TranslateValue(value, step.key, argument, &whole);
  if (whole) st.fired = true;
  if (result != value) extraction::storeText(step, st, env, result);
}

}  // namespace

std::string TranslateValue(std::string_view value, std::string_view keyText,
                           std::string_view argument, bool* whole) {
  bool ignored = false;
  if (whole == nullptr) whole = &ignored;
  *whole = false;
  if (keyText.empty()) return std::string(value);
  if (platform::equalsIgnoreCase(argument, kNvpCounter)) {
    return value.empty() ? std::string() : numberedLines(value, keyText);
  }
  if (platform::equalsIgnoreCase(value, keyText)) {
    *whole = true;
    return std::string(argument);
  }
  const std::size_t star = keyText.find('*', 1);
  if (star != std::string_view::npos) {
    if (platform::startsWithIgnoreCase(value, keyText.substr(0, star))) {
      *whole = true;
      return std::string(argument);
    }
    return std::string(value);
  }
  for (const std::string_view marker : {std::string_view("[]"), std::string_view("][")}) {
    const std::size_t at = keyText.find(marker);
    if (at != std::string_view::npos) {
      return replaceStretches(value, keyText.substr(0, at), keyText.substr(at + marker.size()),
                              marker == "][", argument);
    }
  }
  return replaceAll(value, keyText, argument);
}

namespace extraction {
void BindValueTranslation(KeywordRegistry& registry) {
  registry.bindGroup(KeywordGroup::kValueTranslation, translate);
}
}  // namespace extraction

}  // namespace morv
