// Arithmetic expressions and the IFNUM / IFSTR comparisons of field rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/rules/rule_variables.h"

namespace morv {

// Evaluates an arithmetic expression (variables already expanded).
// Parenthesised parts are evaluated innermost first and replaced by their
// value; then, from the first digit or sign on: a leading "-" negates the
// first term, "+" and "-" start a new term, "*", "x" and "X" multiply the
// current term by the number that follows, "/" and "\" divide it (a division
// by zero leaves the term unchanged), and the terms are summed.  Any number
// of terms is summed.  A number may carry its own sign right after an
// operator ("4*-2").  A value that is not finite (a number too large for a
// double) gives 0.
double EvaluateExpression(std::string_view text);

// `value` formatted as C's "%f" does (six decimals).
std::string FormatFixed(double value);

// "%f" of `value` cut after `decimals` decimals (0: at the point, the
// decimals truncated; at most 6).
std::string FormatDecimals(double value, int decimals);

// The leading integer of `text` as C's atoll reads it (blanks, an optional
// sign, digits), held at the limits of 64 bits instead of overflowing.
// `*digits` (when given) tells whether any digit was read, `*overflow`
// whether the number was held at a limit.
std::int64_t LeadingInteger(std::string_view text, bool* digits = nullptr, bool* overflow = nullptr);

// The IFNUM... and IFSTR... comparisons.  `key` carries the operands:
// "IFNUMGREATER[first,second]".  Both operands are expanded (at most 50
// characters each) and must be non-empty.  IFNUM compares their leading
// integers, IFSTR the texts without regard to case; GREATER, LESS, EQUAL,
// NOTEQUAL.  Any other form is false.
bool CompareKeyword(std::string_view key, const RuleVariables& vars);

// Seconds as "+1d01h01m01s" ("%c%dd%02dh%02dm%02ds"): a negative count is
// marked "-", the parts are truncated.
std::string FormatDuration(double seconds);

}  // namespace morv
