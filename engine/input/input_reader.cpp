/*
 * Defines the reader entry points that take a PassState. Each returns a fixed result without
 * reading its arguments, with two exceptions: RecordPathOf derives a record file name from the
 * input path, and ReadFieldText clears its output and reports zero bytes read.
 */
#include "engine/input/input_reader.h"

#include "engine/run/pass_state.h"
#include "platform/file.h"

namespace morv {

int ReadInputLayout(PassState&, int, std::string_view) { return 0; }
int SplitNextRecord(PassState&, std::string_view, std::string_view, std::int64_t*, std::string*) {
  return 0;
}
bool SplittingActive(const PassState&) { return false; }
std::string RecordPathOf(std::string_view inputPath) {
  std::string path(inputPath);
  std::size_t slash = path.find_last_of("\\/");
  std::size_t dot = path.rfind('.');
  // A dot before the last slash or backslash belongs to a directory, so ".!MR" is appended. For
  // example, "in.d/msg" gives "in.d/msg.!MR", while "in.d/msg.hl7" gives "in.d/msg.!MR".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".!MR";
  return path.substr(0, dot) + ".!MR";
}
int RewriteAstmInput(PassState&, std::string_view) { return 0; }
int ConvertUnicodeInput(PassState&, std::string_view) { return 1; }
std::int64_t ReadFieldText(platform::File&, std::int64_t, std::int64_t, std::string* out) {
  out->clear();
  return 0;
}
std::string ReadFieldValue(PassState&, platform::File&, const FieldTableEntry&, std::size_t) {
  return {};
}
bool ReadRepeatPiece(PassState&, platform::File&, std::int64_t, std::int64_t*, std::string*) {
  return false;
}
bool ReadSegmentLine(platform::File&, std::int64_t*, std::string*) { return false; }
bool LookupHl7Element(const PassState&, std::string_view, std::string_view, std::string*) {
  return false;
}

}  // namespace morv
