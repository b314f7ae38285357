// What the parts of the conversion run share: the running conversion as the
// field rules see it, and the small helpers the field walk, the publishing
// and the combined output all use.  Only engine/output includes this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/output/convert.h"
#include "engine/output/output_file.h"
#include "engine/output/output_state.h"
#include "engine/rules/mapping_context.h"
#include "engine/store/record_store.h"
#include "platform/file.h"

namespace morv::output_internal {

inline int sideIndex(const ConversionContext& conv) { return static_cast<int>(conv.mapping.activeSet()); }

// The running conversion as the field rules see it.
class ConversionRun : public ConversionHandle {
 public:
  ConversionRun(const ConversionContext& conv, bool storeRows) : conv_(conv), storeRows_(storeRows) {}

  bool recordFound() const override {
    return conv_.store.hasCurrentRow() && !conv_.store.rowIsNew();
  }
  std::string storedValue(const FieldTableEntry& field) const override {
    std::string v;
    (void)conv_.store.readFieldByNumber(field.fieldNumber(), &v, kMaxStoredValue);
    return v;
  }
  std::string storedValueByName(std::string_view name, std::size_t size) const override {
    std::string v;
    (void)conv_.store.readFieldByName(name, &v, size);
    return v;
  }
  void writeColumn(const FieldTableEntry& field, std::string_view value) override {
    if (storeRows_) (void)conv_.store.writeFieldByNumber(field.fieldNumber(), value);
  }
  bool hasOutput() const override { return out.isOpen(); }
  std::string outputFinalPath() const override { return finalPath; }
  std::int64_t outputWriteOffset() const override { return out.isOpen() ? out.size() : -1; }
  // Cuts the output back (CURRENTWRITEOUTOFFSET / DELETECURRENTWRITEOUTOFFSET).
  // What the run remembered behind the cut goes with it: a count field
  // there is forgotten, a segment that began there begins at the cut.
  bool cutOutputTo(std::int64_t offset) override;

  ConversionContext& conv() { return conv_; }

  static constexpr std::size_t kMaxStoredValue = 32000;

  OutputFile out;
  std::string finalPath;     // the output under its final name
  std::string progressPath;  // ... and under its in-progress name
  char nameLast = '\0', extFirst = '\0';
  bool appending = false;          // the output is the combined output of the run
  std::int64_t openedLength = 0;   // its length before this conversion
  // Related files written into this output (released once it is published).
  std::vector<RelatedFileEmbedding> embeddedFiles;

 private:
  ConversionContext conv_;
  bool storeRows_;
};

inline bool ConversionRun::cutOutputTo(std::int64_t offset) {
  // Only what this conversion wrote may go (a combined output keeps what
  // earlier inputs wrote).
  if (!out.isOpen() || offset < openedLength || offset > out.size()) return false;
  out.truncate(offset);
  OutputPassState& os = conv_.output;
  if (os.countFieldOffset >= offset) {
    os.countFieldOffset = -1;
    os.countFieldWidth = 0;
  }
  if (os.position.segmentStart > offset) os.position.segmentStart = offset;
  return !out.failed();
}

inline void removeQuietly(const std::string& path) {
  if (!path.empty()) (void)platform::deleteFile(path);
}

}  // namespace morv::output_internal
