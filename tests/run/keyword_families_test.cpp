// The keyword families the engine binds at start-up, checked against the
// rules-level list that morvmap relies on, and the start-up report of the
// keywords a mapping uses that the engine does not carry out yet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/rules/keyword_registry.h"
#include "engine/run/startup.h"
#include "engine/store/record_store.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

TEST(KeywordFamilies, TheEngineBindsExactlyTheRowsTheRulesLevelCallsImplemented) {
  KeywordRegistry registry;
  RecordStore store;
  RegisterEngineKeywords(registry, store);
  EXPECT_TRUE(registry.unknownNames().empty())
      << "a family binds a name that is not in the table: " << registry.unknownNames().front();
  for (std::string_view name : registry.boundNames()) {
    EXPECT_NE(keywordByName(name), nullptr) << name;
  }
  int implemented = 0;
  for (const KeywordSpec& spec : allKeywords()) {
    SCOPED_TRACE(std::string(spec.name));
    // Bound (or read elsewhere) exactly when the list of rows waiting for
    // their family does not name it.
    EXPECT_EQ(registry.implemented(spec), keywordImplemented(spec));
    if (registry.implemented(spec)) ++implemented;
  }
  EXPECT_EQ(registry.implemented(valueTranslationRow()), keywordImplemented(valueTranslationRow()));
  // The record store and output families bind rows beyond the frame's own.
  EXPECT_TRUE(registry.implemented(*keywordByName("DONTUPDATE")));
  EXPECT_TRUE(registry.implemented(*keywordByName("HL7LINESEPARATECRLF")));
  EXPECT_FALSE(registry.implemented(*keywordByName("ONEPATIENTMANYTESTS")));
  EXPECT_GT(implemented, 0);
}

TEST(KeywordFamilies, StartUpNamesEachUnimplementedKeywordOnceInTheDayLog) {
  test::EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping("[mapping]\nno_db = yes\nstore_path = C:\\DB\\LAB.DBF\n"
                              "[inbound]\ninput_path = C:\\IN\\*.*\ninput_layout = 4\n"
                              "output_path = C:\\OUT\\*.OUT\nwrite_out = yes\n"
                              "[field F1]\nlabel = F1\nroles = write_out_in\nrules in =\n"
                              "    ADJUSTMEDREPORTTO80CHARS\n    DONTUPDATE\n    HL7LINESEPARATECRLF\n"
                              "[field F2]\nlabel = F2\nrules in =\n"
                              "    ADJUSTMEDREPORTTO80CHARS\n    CASEOFF\n",
                              "C:\\MAP\\LAB.MPR"));
  std::filesystem::create_directories(fx.native("C:\\IN"));
  test::ProcessResult r = fx.runMorv({"C:\\MAP\\LAB.MPR"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = fx.dayLog();
  EXPECT_EQ(test::countOccurrences(log, "not implemented yet"), 1) << log;
  EXPECT_EQ(test::countOccurrences(
                log, "Keyword not implemented yet, ignored: ADJUSTMEDREPORTTO80CHARS (field F1), "),
            1)
      << log;
}

}  // namespace
}  // namespace morv
