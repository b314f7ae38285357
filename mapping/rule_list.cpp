// Rule lists: encoding, bounded decoding and the rule-source compiler.
#include "mapping/rule_list.h"

#include <cstring>

#include "mapping/char_notation.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

using mpr::rules::kEntrySize;
using mpr::rules::kKeyWidth;
using mpr::rules::kLengthSize;
using mpr::rules::kMaxEntries;
using mpr::rules::kValueWidth;

// Decodes one 140-byte entry.
RuleEntry decodeEntry(const std::uint8_t* p) {
  RuleEntry e;
  e.key = fixedText(p, kKeyWidth);
  const std::uint8_t* v = p + kKeyWidth;
  std::string_view raw(reinterpret_cast<const char*>(v), kValueWidth);
  // A value holding the empty marker is kept as the marker itself rather than passed through
  // fixedText, so that text() reads it as empty while encoding can still write the marker back.
  if (isEmptyMarker(raw)) {
    e.value = std::string(kEmptyMarker);
  } else {
    e.value = fixedText(v, kValueWidth);
  }
  return e;
}

// Decodes entries from `data` (the bytes after the length word, at most
// `count` entries).  Returns the number of whole entries that were present.
std::size_t decodeEntries(const std::uint8_t* data, std::size_t available, std::size_t count,
                          RuleList* out) {
  std::size_t i = 0;
  for (; i < count; ++i) {
    // An entry is decoded only when all its bytes lie inside `available`. With 300 bytes
    // available, entry 2 would need 420, so the loop stops and returns 2.
    if ((i + 1) * kEntrySize > available) break;
    RuleEntry e = decodeEntry(data + i * kEntrySize);
    // The empty-key entry is counted in the return value but never stored, so the caller sees it
    // as read and relies on endsWithEmptyKey instead.
    if (e.key.empty()) {
      out->endsWithEmptyKey = true;
      return i + 1;
    }
    out->entries.push_back(std::move(e));
  }
  return i;
}

}  // namespace

std::string_view RuleEntry::text() const {
  // When there is no NUL, find gives npos and substr keeps the whole value.
  std::size_t n = value.find('\0');
  return std::string_view(value).substr(0, n);
}

const RuleEntry* RuleList::find(std::string_view key) const {
  for (const RuleEntry& e : entries) {
    // The first match wins, so a later entry with the same key in another case is never found.
    if (platform::equalsIgnoreCase(e.key, key)) return &e;
  }
  return nullptr;
}

std::string encodeRuleEntry(const RuleEntry& entry) {
  std::uint8_t bytes[kEntrySize];
  storeFixedText(bytes, kKeyWidth, entry.key);
  std::string_view value = entry.value;
  // The value is cut to kValueMax before storing, so it always leaves room in the value field.
  if (value.size() > mpr::rules::kValueMax) value = value.substr(0, mpr::rules::kValueMax);
  storeFixedText(bytes + kKeyWidth, kValueWidth, value);
  return std::string(reinterpret_cast<const char*>(bytes), kEntrySize);
}

std::string encodeRuleList(const RuleList& list) {
  std::size_t count = list.entries.size();
  if (count > kMaxEntries) count = kMaxEntries;
  // The terminator is written only while the list is under kMaxEntries, so a full list of 85
  // entries loses it.
  bool terminator = list.endsWithEmptyKey && count < kMaxEntries;
  std::size_t total = count + (terminator ? 1 : 0);
  std::string out(kLengthSize, '\0');
  storeLe32(reinterpret_cast<std::uint8_t*>(out.data()),
            static_cast<std::uint32_t>(total * kEntrySize));
  for (std::size_t i = 0; i < count; ++i) out += encodeRuleEntry(list.entries[i]);
  if (terminator) out.append(kEntrySize, '\0');
  return out;
}

RuleList readRuleList(std::string_view file, std::uint32_t offset, MappingDiagnostics* diag) {
  RuleList list;
  // Offset 0 is the normal "no list" case and gives no diagnostic.
  if (offset == 0) return list;
  // The first test guards the subtraction in the second, so file.size() - offset cannot wrap.
  if (offset >= file.size() || file.size() - offset < kLengthSize) {
    noteDiagnostic(diag, "rule list at offset " + std::to_string(offset) +
                             " lies past the end of its file (" + std::to_string(file.size()) +
                             " bytes)");
    return list;
  }
  const auto* base = reinterpret_cast<const std::uint8_t*>(file.data());
  std::uint32_t length = loadLe32(base + offset);
  // Bytes of a length that is not a whole multiple of the entry size are ignored.
  std::size_t count = length / kEntrySize;
  std::size_t available = file.size() - offset - kLengthSize;
  std::size_t read = decodeEntries(base + offset + kLengthSize, available, count, &list);
  // Meeting the empty key before `count` is a normal end, so only a short read without it is
  // reported.
  if (read < count && !list.endsWithEmptyKey) {
    noteDiagnostic(diag, "rule list at offset " + std::to_string(offset) + " announces " +
                             std::to_string(count) + " entries but only " + std::to_string(read) +
                             " could be read");
  }
  return list;
}

bool readRuleListFromFile(std::string_view path, std::uint32_t offset, RuleList* out,
                          MappingDiagnostics* diag) {
  *out = RuleList();
  platform::File file;
  platform::Status st =
      platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                           platform::Disposition::kOpenExisting, &file);
  if (!st) {
    noteDiagnostic(diag, "cannot open " + std::string(path) + ": " + st.toString());
    return false;
  }
  // Offset 0 is checked only after the open, so a missing file still returns false.
  if (offset == 0) return true;
  std::uint8_t word[kLengthSize];
  std::size_t done = 0;
  if (!file.readAt(offset, word, kLengthSize, &done) || done < kLengthSize) {
    noteDiagnostic(diag, "rule list at offset " + std::to_string(offset) + " of " +
                             std::string(path) + " lies past the end of the file");
    // The return value reports only whether the file opened; an unreadable length word gives a
    // diagnostic, an empty list and true.
    return true;
  }
  std::size_t count = loadLe32(word) / kEntrySize;
  std::uint8_t entry[kEntrySize];
  // The position is kept in 64 bits, so offset plus many entries cannot wrap a 32-bit value.
  std::uint64_t pos = std::uint64_t(offset) + kLengthSize;
  for (std::size_t i = 0; i < count; ++i, pos += kEntrySize) {
    if (!file.readAt(static_cast<std::int64_t>(pos), entry, kEntrySize, &done) ||
        done < kEntrySize) {
      noteDiagnostic(diag, "rule list at offset " + std::to_string(offset) + " of " +
                               std::string(path) + " ends after " + std::to_string(i) + " of " +
                               std::to_string(count) + " entries");
      break;
    }
    RuleEntry e = decodeEntry(entry);
    if (e.key.empty()) {
      out->endsWithEmptyKey = true;
      break;
    }
    out->entries.push_back(std::move(e));
  }
  return true;
}

RuleList compileRuleSource(std::string_view source) {
  RuleList list;
  std::size_t pos = 0;
  // The kMaxEntries cap also stops the loop, so lines after the 85th entry are never looked at.
  while (pos < source.size() && list.entries.size() < kMaxEntries) {
    std::size_t end = source.find('\n', pos);
    std::string_view line =
        source.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? source.size() : end + 1;
    // Removing a trailing CR lets CR LF and LF sources compile alike.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      // The empty key ends the list for every reader; nothing after it could
      // ever be read, so the compile stops here.
      list.endsWithEmptyKey = true;
      break;
    }
    std::size_t eq = line.find('=');
    RuleEntry e;
    // A line ending in "=", such as "CUTFROM=", gives the key "CUTFROM" with an empty value. That
    // key is taken without character notation and cut to kKeyWidth.
    if (eq == std::string_view::npos || eq + 1 == line.size()) {
      std::string_view key = eq == std::string_view::npos ? line : line.substr(0, eq);
      e.key = std::string(key.substr(0, kKeyWidth));
    } else {
      e.key = resolveCharNotation(line.substr(0, eq));
      // A key that resolves to the empty marker, or that has a NUL in it, is shortened so that it
      // is never stored with either. It can therefore end up empty and stop the list below.
      if (isEmptyMarker(e.key)) e.key.clear();
      std::size_t nul = e.key.find('\0');
      if (nul != std::string::npos) e.key.resize(nul);
      if (e.key.size() > mpr::rules::kKeyWithValueMax) e.key.resize(mpr::rules::kKeyWithValueMax);
      e.value = resolveCharNotation(line.substr(eq + 1));
      if (e.value.size() > mpr::rules::kValueMax) e.value.resize(mpr::rules::kValueMax);
    }
    if (e.key.empty()) {
      // A key that resolves to nothing ("=x", "C(0)=x") would end the list
      // just as an empty line does.
      list.endsWithEmptyKey = true;
      break;
    }
    list.entries.push_back(std::move(e));
  }
  return list;
}

std::string ruleListToSource(const RuleList& list) {
  std::string out;
  for (const RuleEntry& e : list.entries) {
    // An empty value means the entry came from a line without "=" or ending in it, so only the key
    // is written.
    if (e.value.empty()) {
      // A key without value was stored as it stood, without notation.
      out += toCharNotation(e.key, false);
    } else {
      std::string key = toCharNotation(e.key);
      // An "=" inside a key would move the cut when the line is read again.
      std::string safeKey;
      for (char c : key) {
        // Only the key needs this, because the line is cut at its first "=" and any later "="
        // stays in the value.
        if (c == '=')
          safeKey += "C(61)";
        else
          safeKey.push_back(c);
      }
      out += safeKey;
      out += '=';
      out += toCharNotation(e.value);
    }
    out += "\r\n";
  }
  // The trailing empty line is what compileRuleSource turns back into endsWithEmptyKey.
  if (list.endsWithEmptyKey) out += "\r\n";
  return out;
}

}  // namespace morv
