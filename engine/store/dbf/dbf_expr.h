// Index key and filter expressions over one record.
//
// Key expressions: a column name, or UPPER(column) for a text column (the
// key is then the column's bytes with a-z raised to A-Z).  Text (C), date (D)
// and numeric (N) columns give keys; numeric keys use the 12-byte decimal
// form of dBASE index files.
//
// Filter expressions (the FOR condition of a tag) are dBASE logical
// expressions built from:
//   columns (C, N, D, L), text literals '..' ".." [..], numbers, .T. .F.,
//   DELETED(), EMPTY(x), UPPER(x), LOWER(x), TRIM(x), RTRIM(x), LTRIM(x),
//   ALLTRIM(x), the comparisons = == <> # != < <= > >= and $ (is contained
//   in), .NOT. (or !), .AND., .OR. and parentheses.
// Text "=" follows dBASE with SET EXACT OFF: the left text begins with the
// right one (trailing blanks of the right text count); "==" compares the
// texts without their trailing blanks.  Anything else is refused as
// unsupported when the tag is created or opened, so a filter is never
// silently misread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/dbf/dbf_status.h"
#include "engine/store/dbf/dbf_table.h"

namespace morv::dbf {

struct KeyExpr {
  int field = -1;       // 0-based column
  bool upper = false;   // UPPER(column)
  char type = 'C';      // key type: C, N or D
  int length = 0;       // key length in bytes
};

DbfStatus parseKeyExpr(std::string_view text, const std::vector<DbfField>& fields, KeyExpr* out);

// The key of `record` (a whole record, deletion flag first).
void buildKey(const KeyExpr& expr, const std::vector<DbfField>& fields, std::string_view record,
              std::string* key);

// The 12-byte index form of a decimal number given as text (blank -> 0).
// Returns false when the text is not a number.
bool encodeNumericKey(std::string_view text, std::string* key);
// Decoded value of a 12-byte numeric key (for comparisons).
int compareNumericKeys(std::string_view a, std::string_view b);
// The 8-byte index form of a date column "YYYYMMDD" (Julian day as a double);
// blank dates give 0.  Returns false when the text is neither blank nor a
// date (the key is then that of a blank date).
bool encodeDateKey(std::string_view text, std::string* key);

class FilterExpr {
 public:
  FilterExpr();
  ~FilterExpr();
  FilterExpr(FilterExpr&&) noexcept;
  FilterExpr& operator=(FilterExpr&&) noexcept;

  // Parses `text`; an empty (or all-blank) text gives a filter that keeps
  // every record.
  static DbfStatus parse(std::string_view text, const std::vector<DbfField>& fields,
                         FilterExpr* out);

  bool empty() const;
  // True when `record` (deletion flag first) passes the filter.
  bool matches(const std::vector<DbfField>& fields, std::string_view record) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morv::dbf
