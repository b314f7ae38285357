// Fixture mappings for the rules tests, built through the mapping library's
// own compile and save steps, and a small context set-up.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/rules/mapping_context.h"
#include "mapping/compiler.h"
#include "mapping/mapping_file.h"
#include "mapping/save.h"
#include "platform/clock.h"
#include "tests/support/temp_folder.h"

namespace morv::test {

struct FieldSpec {
  std::string name;
  std::string label = {};
  int length = 20;
  std::string rulesIn = {};   // rule source for the primary set; empty = none
  std::string rulesOut = {};  // rule source for the secondary set
};

// Builds the mapping bytes of `fields` on top of `document` (a new document
// when none is given); the caller may set header values in `document` first.
inline std::string buildMapping(MappingFile document, const std::vector<FieldSpec>& fields,
                                const std::string& path) {
  std::vector<FieldSources> sources;
  int number = 1;
  for (const FieldSpec& f : fields) {
    FieldRecord r = FieldRecord::make(number++, f.name, f.length, f.label);
    FieldSources src;
    if (!f.rulesIn.empty()) {
      r.setFlag(mpr::field::kHasRules, InputSet::kPrimary, true);
      src.rulesOf(InputSet::kPrimary) = f.rulesIn;
    }
    if (!f.rulesOut.empty()) {
      r.setFlag(mpr::field::kHasRules, InputSet::kSecondary, true);
      src.rulesOf(InputSet::kSecondary) = f.rulesOut;
    }
    document.fields().push_back(r);
    sources.push_back(src);
  }
  SaveOptions options;
  options.requireKeyField = false;
  std::string bytes;
  MappingDiagnostics diag;
  EXPECT_TRUE(buildMappingBytes(document, sources, path, options, &bytes, &diag)) << diag.text();
  return bytes;
}

// A mapping file in a temporary folder with its rule file unpacked, and a
// context loaded from it whose logs go to the same folder.
class RulesFixture {
 public:
  explicit RulesFixture(const std::vector<FieldSpec>& fields,
                        MappingFile document = MappingFile::makeNew())
      : log_(std::make_unique<EngineLog>(dir_.path())) {
    path_ = dir_.file("TEST.MPR");
    dir_.write("TEST.MPR", buildMapping(std::move(document), fields, path_));
    EXPECT_GE(UnpackCompanions(path_), 1);
    log_->openDay(platform::calendarSeconds());
    ctx.log = log_.get();
    LoadMappingHeader(ctx, path_);
  }

  const std::string& path() const { return path_; }
  const TempFolder& dir() const { return dir_; }
  // The primary rule list offset of field `n` (from 1) in the saved mapping.
  std::uint32_t ruleOffset(int n, InputSet set = InputSet::kPrimary) const {
    MappingFile m;
    EXPECT_TRUE(MappingFile::load(path_, &m, nullptr));
    return m.fields().at(n - 1).ruleListOffset(set);
  }
  std::string earlyLog() const { return dir_.exists("MORV.log") ? dir_.read("MORV.log") : ""; }

  MappingContext ctx;

 private:
  TempFolder dir_;
  std::string path_;
  std::unique_ptr<EngineLog> log_;
};

}  // namespace morv::test
