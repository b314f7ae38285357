// Key and filter expressions; see dbf_expr.h.
#include "engine/store/dbf/dbf_expr.h"

#include <charconv>
#include <cstring>

#include "engine/store/dbf/dbf_format.h"
#include "platform/path.h"

namespace morv::dbf {

namespace {

// ASCII-only case mapping: any byte outside a-z or A-Z passes unchanged, so UPPER keys and the
// UPPER and LOWER filters fold plain ASCII letters only.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Strips spaces and tabs from both ends; number parsing, key encoding, EMPTY() and the == operator
// all see text through it.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Yields the column's bytes, or an empty view when the record is too short to hold the column, so
// a short buffer reads as a blank column rather than past its end.
std::string_view fieldBytes(const DbfField& f, std::string_view record) {
  if (f.offset + std::size_t(f.width) > record.size()) return {};
  return record.substr(f.offset, std::size_t(f.width));
}

// Parses a decimal number text (blank -> 0); false when not a number.
bool parseNumber(std::string_view text, double* out) {
  text = trimBlanks(text);
  if (text.empty()) {
    *out = 0;
    return true;
  }
  // std::from_chars rejects a leading plus sign, so it is dropped here; a minus sign is left for
  // from_chars to read.
  if (text.front() == '+') text.remove_prefix(1);
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  // The whole text must be consumed, so "12a" or "1 2" fail instead of reading as their leading
  // digits.
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys

bool encodeNumericKey(std::string_view text, std::string* key) {
  // The key is always 12 bytes, zero-filled first, so bytes beyond the packed digits compare as
  // zero.
  key->assign(12, '\0');
  text = trimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string intPart, fracPart;
  bool point = false;
  // Only digits and a single point are accepted; a second point or any other character refuses the
  // text.
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      (point ? fracPart : intPart).push_back(c);
    } else {
      return false;
    }
  }
  // A text of only a sign or a point ("-", ".") is refused, while empty or blank text falls
  // through and encodes zero.
  if (!text.empty() && intPart.empty() && fracPart.empty()) return false;
  // Leading zeros are dropped and the exponent is the count of remaining integer digits: "00123.5"
  // gives intPart "123" and exponent 3.
  std::size_t lead = intPart.find_first_not_of('0');
  intPart = lead == std::string::npos ? std::string() : intPart.substr(lead);
  int exponent = static_cast<int>(intPart.size());
  std::string digits = intPart + fracPart;
  // Below one, the exponent becomes minus the count of leading fraction zeros: "0.05" gives
  // exponent -1 and digits "5".
  if (intPart.empty()) {
    std::size_t nz = fracPart.find_first_not_of('0');
    if (nz == std::string::npos) {
      digits.clear();
    } else {
      exponent = -static_cast<int>(nz);
      digits = fracPart.substr(nz);
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // Digits beyond the twentieth are cut, not rounded, so numbers that differ only there share a
  // key.
  if (digits.size() > 20) digits.resize(20);
  // Zero, including "-0" and blank text, gets one fixed key without the sign bit, so every zero
  // compares equal.
  if (digits.empty()) {
    (*key)[0] = 0x34;
    (*key)[1] = 0x01;
    return true;
  }
  // The exponent is stored as 0x34 plus the exponent in one byte, so exponents that would leave
  // the range 0 to 0x7F are refused.
  if (exponent > 0x7F - 0x34 || exponent < -0x34) return false;
  (*key)[0] = static_cast<char>(0x34 + exponent);
  (*key)[1] = static_cast<char>((negative ? 0x80 : 0) | (digits.size() << 2) | 1);
  // Digits are packed two per byte, high nibble first, from byte 2: "123.5" gives 0x37, then (4 <<
  // 2) | 1 = 0x11, then 0x12 and 0x35, and zeros after; ten bytes hold the 20 digits allowed.
  for (std::size_t i = 0; i < digits.size(); ++i) {
    std::uint8_t d = static_cast<std::uint8_t>(digits[i] - '0');
    std::uint8_t& b = reinterpret_cast<std::uint8_t&>((*key)[2 + i / 2]);
    b = static_cast<std::uint8_t>(b | (i % 2 == 0 ? d << 4 : d));
  }
  return true;
}

// Orders keys by value: the sign first, then the exponent, then the packed digits, with the result
// reversed for two negatives because a larger magnitude is then the smaller number; keys shorter
// than 12 bytes compare as plain bytes.
int compareNumericKeys(std::string_view a, std::string_view b) {
  if (a.size() < 12 || b.size() < 12) return a.compare(b) < 0 ? -1 : a.compare(b) > 0;
  auto u = [](std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  bool na = (u(a, 1) & 0x80) != 0, nb = (u(b, 1) & 0x80) != 0;
  if (na != nb) return na ? -1 : 1;
  // A key whose digit count is zero counts as exponent 0, so the zero key sorts below every
  // positive key.
  int ea = ((u(a, 1) >> 2) & 0x1F) == 0 ? 0 : u(a, 0);
  int eb = ((u(b, 1) >> 2) & 0x1F) == 0 ? 0 : u(b, 0);
  // memcmp over the packed digits orders correctly because nibbles follow digit order and unused
  // bytes are zero.
  int r = ea < eb ? -1 : ea > eb ? 1 : std::memcmp(a.data() + 2, b.data() + 2, 10);
  r = r < 0 ? -1 : r > 0 ? 1 : 0;
  return na ? -r : r;
}

// The key is the Julian day number as a double, its 8 bytes written least significant first; blank
// text encodes day 0 and counts as valid.
bool encodeDateKey(std::string_view text, std::string* key) {
  double jdn = 0;
  bool valid = trimBlanks(text).empty();
  int y = 0, m = 0, d = 0;
  // Reads a fixed-width decimal at `pos`; fails when the text is too short or a byte in the span
  // is not part of the number.
  auto num = [&](std::size_t pos, std::size_t len, int* v) {
    if (text.size() < pos + len) return false;
    auto r = std::from_chars(text.data() + pos, text.data() + pos + len, *v);
    return r.ec == std::errc() && r.ptr == text.data() + pos + len;
  };
  // Only the month range 1 to 12 and the day range 1 to 31 are checked here.
  if (num(0, 4, &y) && num(4, 2, &m) && num(6, 2, &d) && m >= 1 && m <= 12 && d >= 1 &&
      d <= 31) {
    // Julian day arithmetic: "20000101" gives a = 1, yy = 6799, mm = 10 and jdn = 2451545.
    int a = (14 - m) / 12;
    int yy = y + 4800 - a;
    int mm = m + 12 * a - 3;
    jdn = d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
    // After a parsed date only blanks may follow the eighth byte; anything else makes the result
    // false.
    valid = trimBlanks(text.substr(8)).empty();
  }
  // The key is written even when the result is false, holding either day 0 or the computed day.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &jdn, sizeof bits);
  key->resize(8);
  for (int i = 0; i < 8; ++i) (*key)[i] = static_cast<char>(bits >> (8 * i));
  return valid;
}

// Accepts only a bare column name or UPPER(column), case ignored; everything else is kUnsupported.
DbfStatus parseKeyExpr(std::string_view text, const std::vector<DbfField>& fields,
                       KeyExpr* out) {
  *out = KeyExpr();
  std::string_view t = trimBlanks(text);
  std::string_view name = t;
  bool upper = false;
  // A column whose name merely starts with UPPER still resolves, because without enclosing
  // parentheses `name` stays the whole text.
  if (t.size() > 6 && platform::equalsIgnoreCase(t.substr(0, 5), "UPPER")) {
    std::string_view rest = trimBlanks(t.substr(5));
    if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') {
      name = trimBlanks(rest.substr(1, rest.size() - 2));
      upper = true;
    }
  }
  int index = -1;
  // The loop does not stop at a match, so with two names equal apart from case the last column
  // wins.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (platform::equalsIgnoreCase(fields[i].name, name)) index = static_cast<int>(i);
  }
  if (index < 0) {
    return DbfStatus(DbfCode::kUnsupported, "unsupported key expression: " + std::string(text));
  }
  const DbfField& f = fields[std::size_t(index)];
  out->field = index;
  out->upper = upper;
  // C and L columns key on their raw bytes at column width, N and F on the 12-byte numeric form, D
  // on the 8-byte date form; UPPER over N, F or D, and any other type such as M, leaves length 0
  // and is refused below.
  switch (f.type) {
    case 'C':
    case 'L':
      out->type = 'C';
      out->length = f.width;
      break;
    case 'N':
    case 'F':
      if (upper) break;
      out->type = 'N';
      out->length = 12;
      break;
    case 'D':
      if (upper) break;
      out->type = 'D';
      out->length = 8;
      break;
    default:
      break;
  }
  // Keys longer than mdx::kMaxKeyLength are refused as well, and `out` is reset so a failed parse
  // leaves no partial expression.
  if (out->length == 0 || out->length > int(mdx::kMaxKeyLength)) {
    *out = KeyExpr();
    return DbfStatus(DbfCode::kUnsupported, "unsupported key expression: " + std::string(text));
  }
  return DbfStatus::ok();
}

// `expr` must come from a successful parseKeyExpr over the same fields, since expr.field indexes
// them unchecked.
void buildKey(const KeyExpr& expr, const std::vector<DbfField>& fields, std::string_view record,
              std::string* key) {
  std::string_view bytes = fieldBytes(fields[std::size_t(expr.field)], record);
  if (expr.type == 'N') {
    if (!encodeNumericKey(bytes, key)) encodeNumericKey("", key);  // unreadable number -> 0
    return;
  }
  if (expr.type == 'D') {
    (void)encodeDateKey(bytes, key);  // a column that holds no date sorts as a blank one
    return;
  }
  // Character keys are padded with blanks or cut to the key length, so every key of a tag has one
  // size.
  key->assign(bytes);
  key->resize(std::size_t(expr.length), ' ');
  if (expr.upper) {
    for (char& c : *key) c = upperAscii(c);
  }
}

// ---------------------------------------------------------------------------
// Filters

namespace {

enum class Kind { kText, kNumber, kLogical };

// `kind` tells which member holds the result; the others keep their defaults.
struct Value {
  Kind kind = Kind::kLogical;
  std::string text;
  double number = 0;
  bool logical = false;
};

enum class Op {
  kLiteral, kField, kDeleted, kEmpty, kUpper, kLower, kTrim, kLtrim, kAlltrim,
  kNot, kAnd, kOr, kEq, kExact, kNe, kLt, kLe, kGt, kGe, kContains
};

// Nodes refer to their operands by index into Impl::nodes, -1 when unused; `field` is the column
// index for kField.
struct Node {
  Op op = Op::kLiteral;
  Kind kind = Kind::kLogical;  // result kind, checked while parsing
  int a = -1, b = -1;          // operand nodes
  int field = -1;
  Value literal;
};

}  // namespace

struct FilterExpr::Impl {
  std::vector<Node> nodes;
  int root = -1;

  Value eval(int n, const std::vector<DbfField>& fields, std::string_view record) const;
};

namespace {

// Recursive descent with precedence .OR. below .AND. below negation below comparison below
// primary; each rule returns a node index or -1, and any -1 fails the whole parse.
class Parser {
 public:
  Parser(std::string_view text, const std::vector<DbfField>& fields, std::vector<Node>* nodes)
      : text_(text), fields_(fields), nodes_(*nodes) {}

  // All text must be consumed and the result must be logical, so a lone C column name or "A = B C"
  // is refused.
  bool parse(int* root) {
    int n = orExpr();
    skipBlanks();
    if (n < 0 || pos_ != text_.size()) return false;
    if (nodes_[std::size_t(n)].kind != Kind::kLogical) return false;
    *root = n;
    return true;
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  // Dotted words match case-insensitively, so ".and." works; accept() compares bytes exactly.
  bool acceptWord(std::string_view word) {  // dotted operator such as .AND.
    skipBlanks();
    if (text_.size() - pos_ >= word.size() &&
        platform::equalsIgnoreCase(text_.substr(pos_, word.size()), word)) {
      pos_ += word.size();
      return true;
    }
    return false;
  }
  bool accept(std::string_view token) {
    skipBlanks();
    if (text_.substr(pos_, token.size()) == token) {
      pos_ += token.size();
      return true;
    }
    return false;
  }
  int add(Node node) {
    nodes_.push_back(std::move(node));
    return static_cast<int>(nodes_.size() - 1);
  }
  Kind kindOf(int n) const { return nodes_[std::size_t(n)].kind; }

  int orExpr() {
    int left = andExpr();
    while (left >= 0 && acceptWord(".OR.")) {
      int right = andExpr();
      if (right < 0 || kindOf(left) != Kind::kLogical || kindOf(right) != Kind::kLogical) {
        return -1;
      }
      left = add(Node{Op::kOr, Kind::kLogical, left, right, -1, {}});
    }
    return left;
  }
  int andExpr() {
    int left = notExpr();
    while (left >= 0 && acceptWord(".AND.")) {
      int right = notExpr();
      if (right < 0 || kindOf(left) != Kind::kLogical || kindOf(right) != Kind::kLogical) {
        return -1;
      }
      left = add(Node{Op::kAnd, Kind::kLogical, left, right, -1, {}});
    }
    return left;
  }
  // Negation recurses, so ".NOT. .NOT. X" nests, and it applies to a whole comparison: ".NOT. A =
  // B" negates A = B; a "!" followed by "=" is left for comparison() to read as "!=".
  int notExpr() {
    skipBlanks();
    bool negate = acceptWord(".NOT.");
    if (!negate && text_.substr(pos_, 1) == "!" && text_.substr(pos_, 2) != "!=") {
      ++pos_;
      negate = true;
    }
    if (negate) {
      int operand = notExpr();
      if (operand < 0 || kindOf(operand) != Kind::kLogical) return -1;
      return add(Node{Op::kNot, Kind::kLogical, operand, -1, -1, {}});
    }
    return comparison();
  }
  int comparison() {
    int left = primary();
    if (left < 0) return -1;
    // Two-character operators are listed before their one-character prefixes, so "<=" is not read
    // as "<" followed by "=".
    static constexpr struct {
      std::string_view token;
      Op op;
    } kOps[] = {{"==", Op::kExact}, {"<>", Op::kNe}, {"!=", Op::kNe}, {"<=", Op::kLe},
                {">=", Op::kGe},    {"=", Op::kEq},  {"#", Op::kNe},  {"<", Op::kLt},
                {">", Op::kGt},     {"$", Op::kContains}};
    for (const auto& candidate : kOps) {
      if (accept(candidate.token)) {
        int right = primary();
        // Both operands must have the same kind and not be logical; only one comparison is taken
        // per level, so "A = B = C" leaves text unread and fails.
        if (right < 0 || kindOf(left) != kindOf(right) || kindOf(left) == Kind::kLogical) {
          return -1;
        }
        if (candidate.op == Op::kContains && kindOf(left) != Kind::kText) return -1;
        return add(Node{candidate.op, Kind::kLogical, left, right, -1, {}});
      }
    }
    return left;
  }
  int primary() {
    skipBlanks();
    if (pos_ >= text_.size()) return -1;
    char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      int inner = orExpr();
      if (inner < 0 || !accept(")")) return -1;
      return inner;
    }
    // Quoted text runs to the next closing character with no escapes, so a literal cannot contain
    // its own delimiter.
    if (c == '"' || c == '\'' || c == '[') {
      char close = c == '[' ? ']' : c;
      std::size_t end = text_.find(close, pos_ + 1);
      if (end == std::string_view::npos) return -1;
      Node node{Op::kLiteral, Kind::kText, -1, -1, -1, {}};
      node.literal.kind = Kind::kText;
      node.literal.text = std::string(text_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end + 1;
      return add(std::move(node));
    }
    // Tested before numbers because both may start with '.'; text_[pos_ - 2] is the letter just
    // consumed.
    if (acceptWord(".T.") || acceptWord(".F.")) {
      Node node{Op::kLiteral, Kind::kLogical, -1, -1, -1, {}};
      node.literal.logical = upperAscii(text_[pos_ - 2]) == 'T';
      return add(std::move(node));
    }
    // An optional minus, then digits and points; parseNumber refuses a second point, and a lone
    // "-" is refused by the length test.
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      std::size_t start = pos_;
      if (c == '-') ++pos_;
      while (pos_ < text_.size() && ((text_[pos_] >= '0' && text_[pos_] <= '9') ||
                                     text_[pos_] == '.')) {
        ++pos_;
      }
      Node node{Op::kLiteral, Kind::kNumber, -1, -1, -1, {}};
      node.literal.kind = Kind::kNumber;
      if (!parseNumber(text_.substr(start, pos_ - start), &node.literal.number) ||
          pos_ == start + (c == '-' ? 1 : 0)) {
        return -1;
      }
      return add(std::move(node));
    }
    // A word followed by "(" is a function call; otherwise the first column with that name, case
    // ignored, is used.
    std::size_t start = pos_;
    while (pos_ < text_.size() &&
           ((upperAscii(text_[pos_]) >= 'A' && upperAscii(text_[pos_]) <= 'Z') ||
            (text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '_')) {
      ++pos_;
    }
    if (pos_ == start) return -1;
    std::string_view word = text_.substr(start, pos_ - start);
    if (accept("(")) return function(word);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!platform::equalsIgnoreCase(fields_[i].name, word)) continue;
      Node node{Op::kField, Kind::kText, -1, -1, static_cast<int>(i), {}};
      // C, D and other non-memo columns compare as text, so dates compare by their "YYYYMMDD"
      // bytes.
      switch (fields_[i].type) {
        case 'N':
        case 'F':
          node.kind = Kind::kNumber;
          break;
        case 'L':
          node.kind = Kind::kLogical;
          break;
        case 'M':
          return -1;  // memo contents are not evaluated in filters
        default:
          break;
      }
      return add(std::move(node));
    }
    return -1;
  }
  // DELETED() takes no argument; EMPTY accepts any kind; the rest require text and yield text,
  // with RTRIM as another name for TRIM.
  int function(std::string_view name) {
    if (platform::equalsIgnoreCase(name, "DELETED")) {
      if (!accept(")")) return -1;
      return add(Node{Op::kDeleted, Kind::kLogical, -1, -1, -1, {}});
    }
    static constexpr struct {
      std::string_view name;
      Op op;
    } kFunctions[] = {{"EMPTY", Op::kEmpty}, {"UPPER", Op::kUpper},   {"LOWER", Op::kLower},
                      {"TRIM", Op::kTrim},   {"RTRIM", Op::kTrim},    {"LTRIM", Op::kLtrim},
                      {"ALLTRIM", Op::kAlltrim}};
    for (const auto& f : kFunctions) {
      if (!platform::equalsIgnoreCase(name, f.name)) continue;
      int arg = orExpr();
      if (arg < 0 || !accept(")")) return -1;
      if (f.op == Op::kEmpty) return add(Node{Op::kEmpty, Kind::kLogical, arg, -1, -1, {}});
      if (kindOf(arg) != Kind::kText) return -1;
      return add(Node{f.op, Kind::kText, arg, -1, -1, {}});
    }
    return -1;
  }

  std::string_view text_;
  const std::vector<DbfField>& fields_;
  std::vector<Node>& nodes_;
  std::size_t pos_ = 0;
};

// The shorter text is padded with blanks and bytes compare unsigned: "AB" equals "AB  ", and bytes
// above 0x7F sort after ASCII.
int compareTexts(const std::string& a, const std::string& b) {
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
    unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

}  // namespace

// Recursive over the node tree; operand kinds were fixed by the parser, so they are not checked
// again here.
Value FilterExpr::Impl::eval(int n, const std::vector<DbfField>& fields,
                             std::string_view record) const {
  const Node& node = nodes[std::size_t(n)];
  Value v;
  switch (node.op) {
    case Op::kLiteral:
      return node.literal;
    case Op::kField: {
      const DbfField& f = fields[std::size_t(node.field)];
      std::string_view bytes = fieldBytes(f, record);
      v.kind = node.kind;
      if (node.kind == Kind::kNumber) {
        // A number column that does not parse evaluates as 0.
        if (!parseNumber(bytes, &v.number)) v.number = 0;
      } else if (node.kind == Kind::kLogical) {
        // T or Y in either case is true; a blank, "?" or anything else is false.
        char c = bytes.empty() ? ' ' : upperAscii(bytes[0]);
        v.logical = c == 'T' || c == 'Y';
      } else {
        v.text = std::string(bytes);
      }
      return v;
    }
    case Op::kDeleted:
      // The deletion mark is the first byte of the record.
      v.logical = !record.empty() && record[0] == table::kDeleted;
      return v;
    case Op::kEmpty: {
      Value a = eval(node.a, fields, record);
      // Text is empty when it holds only spaces or tabs, a number when it is zero, a logical when
      // it is false.
      if (a.kind == Kind::kText) v.logical = trimBlanks(a.text).empty();
      if (a.kind == Kind::kNumber) v.logical = a.number == 0;
      if (a.kind == Kind::kLogical) v.logical = !a.logical;
      return v;
    }
    case Op::kUpper:
    case Op::kLower:
    case Op::kTrim:
    case Op::kLtrim:
    case Op::kAlltrim: {
      v = eval(node.a, fields, record);
      if (node.op == Op::kUpper) {
        for (char& c : v.text) c = upperAscii(c);
      } else if (node.op == Op::kLower) {
        for (char& c : v.text) c = lowerAscii(c);
      } else {
        // The trim functions strip spaces only, unlike trimBlanks, which also strips tabs.
        std::size_t first = v.text.find_first_not_of(' ');
        std::size_t last = v.text.find_last_not_of(' ');
        if (first == std::string::npos) {
          v.text.clear();
        } else if (node.op == Op::kTrim) {
          v.text.resize(last + 1);
        } else if (node.op == Op::kLtrim) {
          v.text.erase(0, first);
        } else {
          v.text = v.text.substr(first, last - first + 1);
        }
      }
      return v;
    }
    case Op::kNot:
      v.logical = !eval(node.a, fields, record).logical;
      return v;
    case Op::kAnd:
      // && and || skip the right operand when the left one already decides the result.
      v.logical = eval(node.a, fields, record).logical && eval(node.b, fields, record).logical;
      return v;
    case Op::kOr:
      v.logical = eval(node.a, fields, record).logical || eval(node.b, fields, record).logical;
      return v;
    default:
      break;
  }
  Value a = eval(node.a, fields, record);
  Value b = eval(node.b, fields, record);
  int cmp = 0;
  if (a.kind == Kind::kNumber) {
    cmp = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
  } else if (node.op == Op::kEq || node.op == Op::kNe) {
    // Left text begins with the right one (dBASE with SET EXACT OFF).
    std::string left = a.text;
    // Prefix match: "ABC" = "AB" is true, "AB" = "ABC" is false ("AB " against "ABC"), and any
    // text = "" is true.
    if (left.size() < b.text.size()) left.resize(b.text.size(), ' ');
    cmp = compareTexts(left.substr(0, b.text.size()), b.text);
  } else if (node.op == Op::kExact) {
    // == trims blanks at both ends of both sides, then compares the whole texts.
    cmp = compareTexts(std::string(trimBlanks(a.text)), std::string(trimBlanks(b.text)));
  } else if (node.op == Op::kContains) {
    // True when the left text occurs in the right one; an empty left text is always contained.
    v.logical = b.text.find(a.text) != std::string::npos;
    return v;
  } else {
    cmp = compareTexts(a.text, b.text);
  }
  switch (node.op) {
    case Op::kEq:
    case Op::kExact: v.logical = cmp == 0; break;
    case Op::kNe: v.logical = cmp != 0; break;
    case Op::kLt: v.logical = cmp < 0; break;
    case Op::kLe: v.logical = cmp <= 0; break;
    case Op::kGt: v.logical = cmp > 0; break;
    case Op::kGe: v.logical = cmp >= 0; break;
    default: break;
  }
  return v;
}

FilterExpr::FilterExpr() = default;
FilterExpr::~FilterExpr() = default;
FilterExpr::FilterExpr(FilterExpr&&) noexcept = default;
FilterExpr& FilterExpr::operator=(FilterExpr&&) noexcept = default;

DbfStatus FilterExpr::parse(std::string_view text, const std::vector<DbfField>& fields,
                            FilterExpr* out) {
  // `out` is emptied first, so after a failed parse it holds no filter, which matches() treats as
  // admitting every row.
  out->impl_.reset();
  if (trimBlanks(text).empty()) return DbfStatus::ok();
  auto impl = std::make_unique<Impl>();
  Parser parser(text, fields, &impl->nodes);
  if (!parser.parse(&impl->root)) {
    return DbfStatus(DbfCode::kUnsupported, "unsupported filter expression: " + std::string(text));
  }
  out->impl_ = std::move(impl);
  return DbfStatus::ok();
}

bool FilterExpr::empty() const { return impl_ == nullptr; }

// With no filter every record matches.
bool FilterExpr::matches(const std::vector<DbfField>& fields, std::string_view record) const {
  if (!impl_) return true;
  return impl_->eval(impl_->root, fields, record).logical;
}

}  // namespace morv::dbf
