// A one-field mapping whose rule runs with the encoding and field-reference
// keywords bound, against a conversion whose current row is a map of
// column names to values.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/rules/field_rules.h"
#include "engine/rules/mapping_context.h"
#include "engine/transform/encoding_keywords.h"
#include "engine/transform/field_references.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/rules/rules_fixture.h"

namespace morv::test {

class RowConversion : public ConversionHandle {
 public:
  std::map<std::string, std::string> row;  // column names in upper case
  std::string finalPath;

  bool recordFound() const override { return !row.empty(); }
  std::string storedValueByName(std::string_view name, std::size_t size) const override {
    std::string key(name);
    for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    auto it = row.find(key);
    return it == row.end() ? std::string() : it->second.substr(0, size);
  }
  bool hasOutput() const override { return !finalPath.empty(); }
  std::string outputFinalPath() const override { return finalPath; }
};

struct TransformRun {
  explicit TransformRun(const std::string& source, int length = 40)
      : fx({{"FLD", "FLD", length, source}}) {
    EXPECT_EQ(BuildFieldTable(fx.ctx), 1);
    RegisterEncodingKeywords(fx.ctx.keywords);
    RegisterFieldReferenceKeywords(fx.ctx.keywords);
    InstallFieldReferenceExpander(fx.ctx.hooks);
    call.listOffset = fx.ruleOffset(1);
    call.fieldLength = length;
    call.entry = fx.ctx.fieldTable.entry(2);
    call.conversion = &conv;
    call.outcome = &outcome;
  }
  void setInput(std::string path) {
    inputPath = std::move(path);
    call.inputPath = inputPath;
  }
  std::string applied(std::string value) {
    result = ApplyFieldRules(fx.ctx, call, &value);
    return value;
  }
  // The engine's day log so far.
  std::string log() const {
    std::string text;
    (void)platform::readWholeFile(fx.ctx.log->path(), &text);
    return text;
  }

  RulesFixture fx;
  RowConversion conv;
  FieldRuleOutcome outcome;
  FieldRuleCall call;
  std::string inputPath;
  int result = 0;
};

}  // namespace morv::test
