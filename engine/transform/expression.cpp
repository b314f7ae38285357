// Arithmetic expressions, number formatting and the comparisons.
#include "engine/transform/expression.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "engine/transform/variables.h"
#include "platform/path.h"

namespace morv {
namespace {

constexpr std::size_t kOperandWidth = 50;
constexpr int kMaxDecimals = 6;
// Longest "%f" text of a double (309 integer digits, point, six decimals,
// sign) with room to spare.
constexpr std::size_t kFixedBuffer = 400;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a number at `*i`: blanks, an optional sign, digits with an optional
// decimal point.  Returns 0 when there is no digit.  `*i` ends behind it.
double readNumber(std::string_view s, std::size_t* i) {
  std::size_t j = *i;
  while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
  double sign = 1.0;
  if (j < s.size() && (s[j] == '-' || s[j] == '+')) {
    if (s[j] == '-') sign = -1.0;
    ++j;
  }
  double value = 0.0;
  bool any = false;
  while (j < s.size() && isDigit(s[j])) {
    value = value * 10.0 + (s[j] - '0');
    any = true;
    ++j;
  }
  if (j < s.size() && s[j] == '.') {
    ++j;
    double scale = 0.1;
    while (j < s.size() && isDigit(s[j])) {
      value += (s[j] - '0') * scale;
      scale /= 10.0;
      any = true;
      ++j;
    }
  }
  if (!any) return 0.0;
  *i = j;
  return sign * value;
}

// One expression without parentheses.
double evaluateFlat(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !isDigit(s[i]) && s[i] != '-' && s[i] != '+' && s[i] != '.') ++i;
  double sum = 0.0;
  double term = 0.0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    const double sign = s[i] == '-' ? -1.0 : 1.0;
    ++i;
    term = sign * readNumber(s, &i);
  } else {
    term = readNumber(s, &i);
  }
  while (i < s.size()) {
    const char c = s[i];
    if (c == '+' || c == '-') {
      sum += term;
      ++i;
      term = (c == '-' ? -1.0 : 1.0) * readNumber(s, &i);
    } else if (c == '*' || c == 'x' || c == 'X') {
      ++i;
      term *= readNumber(s, &i);
    } else if (c == '/' || c == '\\') {
      ++i;
      const double d = readNumber(s, &i);
      if (d != 0.0) term /= d;
    } else {
      ++i;
    }
  }
  return sum + term;
}

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string FormatFixed(double value) {
  char buffer[kFixedBuffer];
  std::snprintf(buffer, sizeof buffer, "%f", finiteOrZero(value));
  return buffer;
}

std::string FormatDecimals(double value, int decimals) {
  std::string text = FormatFixed(value);
  const std::size_t point = text.find('.');
  if (point == std::string::npos) return text;
  if (decimals < 1) {
    text.resize(point);
  } else {
    text.resize(std::min(text.size(), point + 1 + static_cast<std::size_t>(std::min(decimals, kMaxDecimals))));
  }
  if (text == "-0") text = "0";  // a truncated small negative value is 0
  return text;
}

double EvaluateExpression(std::string_view text) {
  // Innermost parentheses first: every ")" evaluates the text since its
  // "(" and puts the value back in its place, so each character is copied
  // once and a deep or long expression costs no more than its length.  A
  // bracket without its partner is dropped.
  std::string flat;
  flat.reserve(text.size());
  std::vector<std::size_t> opens;
  for (const char c : text) {
    if (c == '(') {
      opens.push_back(flat.size());
    } else if (c == ')') {
      if (opens.empty()) continue;
      const std::size_t open = opens.back();
      opens.pop_back();
      const double inner = finiteOrZero(evaluateFlat(std::string_view(flat).substr(open)));
      flat.resize(open);
      flat += FormatFixed(inner);
    } else {
      flat.push_back(c);
    }
  }
  return finiteOrZero(evaluateFlat(flat));
}

std::int64_t LeadingInteger(std::string_view text, bool* digits, bool* overflow) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulated as a magnitude and held at the limit: no signed overflow.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                       : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  bool any = false;
  bool held = false;
  while (i < text.size() && isDigit(text[i])) {
    any = true;
    const std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
    if (held || magnitude > (limit - d) / 10) {
      magnitude = limit;
      held = true;
    } else {
      magnitude = magnitude * 10 + d;
    }
    ++i;
  }
  if (digits != nullptr) *digits = any;
  if (overflow != nullptr) *overflow = held;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  if (magnitude == limit) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

bool CompareKeyword(std::string_view key, const RuleVariables& vars) {
  if (key.size() < 5) return false;
  const bool numeric = platform::startsWithIgnoreCase(key, "IFNUM");
  if (!numeric && !platform::startsWithIgnoreCase(key, "IFSTR")) return false;
  const std::size_t open = key.find('[');
  if (open == std::string_view::npos) return false;
  const std::size_t comma = key.find(',', open + 1);
  if (comma == std::string_view::npos) return false;
  const std::size_t close = key.find(']', comma + 1);
  if (close == std::string_view::npos) return false;
  const std::string_view op = key.substr(5, open - 5);
  const std::string first =
      ExpandVariables(vars, key.substr(open + 1, std::min(comma - open - 1, kOperandWidth)), kOperandWidth);
  const std::string second =
      ExpandVariables(vars, key.substr(comma + 1, std::min(close - comma - 1, kOperandWidth)), kOperandWidth);
  if (first.empty() || second.empty()) return false;
  int order = 0;
  if (numeric) {
    const std::int64_t a = LeadingInteger(first);
    const std::int64_t b = LeadingInteger(second);
    order = a < b ? -1 : a > b ? 1 : 0;
  } else {
    const std::string a = lower(first);
    const std::string b = lower(second);
    // Bytes compared as unsigned, as C's string comparison does.
    const int c = std::char_traits<char>::compare(a.data(), b.data(), std::min(a.size(), b.size()));
    order = c != 0 ? (c < 0 ? -1 : 1) : (a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0);
  }
  if (platform::equalsIgnoreCase(op, "GREATER")) return order > 0;
  if (platform::equalsIgnoreCase(op, "LESS")) return order < 0;
  if (platform::equalsIgnoreCase(op, "EQUAL")) return order == 0;
  if (platform::equalsIgnoreCase(op, "NOTEQUAL")) return order != 0;
  return false;
}

std::string FormatDuration(double seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  double s = std::fabs(finiteOrZero(seconds));
  // Held below 2^62 seconds, so that the conversion to an integer is defined.
  constexpr double kMaxSeconds = 4.0e18;
  if (s > kMaxSeconds) s = kMaxSeconds;
  const long long total = static_cast<long long>(s);
  const long long days = total / 86400;
  const long long rest = total % 86400;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%c%lldd%02lldh%02lldm%02llds", sign, days, rest / 3600, rest % 3600 / 60,
                rest % 60);
  return buffer;
}

}  // namespace morv
