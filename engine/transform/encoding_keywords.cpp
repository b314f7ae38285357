// The encoding keywords: ENCRYPTFIELD, DECODEB64 / DECODE, and the
// OUTPUTRELATEDINPUTFILE family.
#include "engine/transform/encoding_keywords.h"

#include <string>

#include "engine/base/log.h"
#include "engine/rules/field_rules.h"
#include "engine/rules/keyword_registry.h"
#include "engine/rules/mapping_context.h"
#include "engine/transform/base64.h"
#include "engine/transform/related_file.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

namespace pf = platform;

// Only the first ten characters feed the sum behind the check character; every character after the
// inserted one is still shifted below, however long the text is.
constexpr std::size_t kScrambleLead = 10;  // characters upper-cased and summed
// The longest extension that DECODE accepts once trailing blanks and one leading dot are gone; a
// longer one keeps the value as it was.
constexpr std::size_t kDecodeExtensionLimit = 10;
constexpr std::string_view kDecodeBase64 = "B64";  // after "DECODE"

void logLine(const RuleEnv& env, const std::string& text) {
  if (env.mapping.log != nullptr) env.mapping.log->stamped(text);
}

std::string fieldName(const RuleEnv& env) {
  return env.call.entry != nullptr ? env.call.entry->name : std::string("?");
}

// The capacity of the text a keyword works on.
std::size_t capacityOf(const FieldRuleState& st, const std::string& target) {
  // working() can hand back either the text or the pending part, so the address compare picks the
  // capacity of the string that is actually changed.
  return &target == &st.text ? st.capacity : st.pendingCapacity;
}

}  // namespace

bool ScrambleField(std::string* text, std::size_t bufferSize) {
  std::string& t = *text;
  // The check character makes the text one longer, so a text that already fills the buffer is
  // refused, as are an empty text and a buffer under 2.
  if (t.empty() || bufferSize < 2 || t.size() >= bufferSize) return false;
  const std::size_t lead = t.size() < kScrambleLead ? t.size() : kScrambleLead;
  int sum = 0;
  for (std::size_t i = 0; i < lead; ++i) {
    if (t[i] >= 'a' && t[i] <= 'z') t[i] = static_cast<char>(t[i] - 'a' + 'A');
    sum += static_cast<signed char>(t[i]);
  }
  int c = sum % 62;  // the remainder keeps the sign of the sum
  // A positive remainder then gives a digit (0..9), an upper-case letter (10..35 plus 7 plus 48 is
  // 65..90) or a lower-case letter (36..61 plus 13 plus 48 is 97..122).
  if (c >= 36 && c <= 61) {
    c += 13;
  } else if (c >= 10 && c <= 35) {
    c += 7;
  }
  // Example: "ab" becomes "AB", the sum is 65 + 66 = 131, 131 % 62 = 7, so '7' goes in front and
  // the text is "7AB".
  t.insert(t.begin(), static_cast<char>(c + 48));
  static constexpr int kAmount[5] = {13, 7, 5, 11, 9};
  for (std::size_t i = 1; i < t.size(); ++i) {
    const int code = static_cast<unsigned char>(t[i]);
    if (code < 48 || code > 122) continue;
    // The shift cycles with the position. For "7AB": 'A' at 1 gives 65 + 7 + 7 = 79 ('O') and 'B'
    // at 2 gives 66 + 7 + 5 = 78 ('N').
    int v = code + c + kAmount[i % 5];
    // Only codes 48..122 are shifted, a span of 75, so a result past 'z' wraps back into that
    // span.
    if (v >= 123) v -= 75;
    if (v == '^') v = '$';
    t[i] = static_cast<char>(v);
  }
  // "7ON" has fewer than six characters, so it swaps positions 0 and 1 and ends as "O7N".
  const std::size_t swapWith = t.size() < 6 ? 1 : 4;
  std::swap(t[0], t[swapWith]);
  return true;
}

DecodeToFileResult DecodeValueToFile(std::string_view value, bool base64,
                                     std::string_view target) {
  std::string bytes;
  const DecodeResult decoded = base64 ? DecodeBase64(value, &bytes) : DecodeHex(value, &bytes);
  if (decoded.status != DecodeStatus::kOk) return DecodeToFileResult::kNotDecodable;
  // The file appears whole under its name or not at all.
  const std::string temporary = std::string(target) + "~";
  pf::Status status = pf::writeWholeFile(temporary, bytes, /*sync=*/true);
  if (status.isOk()) status = pf::replaceFile(temporary, target);
  if (!status.isOk()) {
    (void)pf::deleteFile(temporary);  // a leftover would only be a partial copy
    return DecodeToFileResult::kNotWritten;
  }
  return DecodeToFileResult::kWritten;
}

namespace {

void encryptField(const RuleStep&, FieldRuleState& st, RuleEnv&) {
  std::string& target = st.working();
  (void)ScrambleField(&target, capacityOf(st, target));
}

// DECODEB64 (Base64) and DECODE... (hexadecimal unless "B64" follows).
void decodeField(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  // The characters after the six letters of "DECODE" choose the decoding, so the key "DECODEB64"
  // selects Base64 through the same test.
  const std::string_view suffix = step.key.size() > 6 ? step.key.substr(6) : std::string_view();
  const bool base64 = pf::startsWithIgnoreCase(suffix, kDecodeBase64);
  std::string_view ext = step.value;
  while (!ext.empty() && (ext.back() == ' ' || ext.back() == '\t')) ext.remove_suffix(1);
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  if (ext.empty() || ext.size() > kDecodeExtensionLimit || ext.find_first_of("\\/:") != std::string_view::npos) {
    logLine(env, "Decode extension not usable, value kept: " + std::string(step.value) + " (field " +
                     fieldName(env) + ")");
    return;
  }
  const std::string output = env.conversion.outputFinalPath();
  if (output.empty()) {
    logLine(env, "Nothing to decode beside, the conversion has no output: field " + fieldName(env));
    return;
  }
  // The decoded file sits beside the conversion's output, under the output's folder and base name,
  // with the rule value's extension.
  const std::string target = pf::folderOf(output) + pf::baseNameOf(output) + "." + std::string(ext);
  switch (DecodeValueToFile(st.working(), base64, target)) {
    case DecodeToFileResult::kNotDecodable:
      logLine(env, base64 ? "Not correct character to decode for Base64"
                          : "Not correct character to decode for hexadecimal");
      logLine(env, "Value kept, not decoded into: " + target + " (field " + fieldName(env) + ")");
      return;
    case DecodeToFileResult::kNotWritten:
      logLine(env, pf::withLastSystemError("Decoded file not written, value kept: " + target));
      return;
    case DecodeToFileResult::kWritten:
      break;
  }
  // Only after the file is written are the text, the pending part and the cursor emptied, so a
  // failed decode leaves the field's value untouched.
  st.pending.clear();
  st.text.clear();
  st.cursor = 0;
}

void outputRelatedInputFile(const RuleStep& step, FieldRuleState& st, RuleEnv& env) {
  const RelatedFileKey key = ParseRelatedFileKey(step.key);
  std::string refusal;
  const std::string path = RelatedFilePath(env.call.inputPath, step.value, st.working(), &refusal);
  if (path.empty()) {
    if (!refusal.empty()) logLine(env, refusal + " (field " + fieldName(env) + ")");
    return;
  }
  // When the key asks for an existing file and the path is missing, the step is dropped quietly
  // and nothing is logged.
  if (key.ifExist && !pf::fileExists(path)) return;
  // The file is only queued on the outcome with its Base64 and backup flags; the field's own text
  // stays as it is.
  st.outcome.relatedFiles.push_back(RelatedFileEmbedding{path, key.base64, key.backup});
}

}  // namespace

void RegisterEncodingKeywords(KeywordRegistry& registry) {
  registry.bind("ENCRYPTFIELD", encryptField);
  registry.bind("DECODEB64", decodeField);
  registry.bind("DECODE", decodeField);
  // All four names share one handler, which takes its Base64, backup and existence flags from the
  // key through ParseRelatedFileKey.
  for (std::string_view name : {"OUTPUTRELATEDINPUTFILE2B64BACKUP", "OUTPUTRELATEDINPUTFILE2HEXBACKUP",
                                "OUTPUTRELATEDINPUTFILE2B64", "OUTPUTRELATEDINPUTFILE"}) {
    registry.bind(name, outputRelatedInputFile);
  }
}

}  // namespace morv
