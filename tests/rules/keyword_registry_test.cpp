// The keyword registry: binding by name, the interpreter's own rows, and
// the report of unimplemented keywords when a mapping loads.
#include "engine/rules/keyword_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/rules/field_rules.h"
#include "engine/rules/mapping_context.h"
#include "platform/file.h"
#include "tests/rules/rules_fixture.h"

namespace morv {
namespace {

// A handler that does nothing, for tests where only the fact of binding matters.
void noEffect(const RuleStep&, FieldRuleState&, RuleEnv&) {}

// Counts non-overlapping occurrences by resuming each search just past the previous match; for
// example, "aa" occurs twice in "aaaaa".
int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

TEST(KeywordRegistry, BindsOnlyNamesOfTheTable) {
  KeywordRegistry registry;
  // A new registry has no unknown names, and DECODEB64 is a table row that has no handler yet.
  EXPECT_TRUE(registry.unknownNames().empty());
  const KeywordSpec& decode = *keywordByName("DECODEB64");
  EXPECT_FALSE(registry.implemented(decode));

  EXPECT_TRUE(registry.bind("DECODEB64", noEffect));
  EXPECT_TRUE(registry.implemented(decode));
  EXPECT_NE(registry.handlerOf(decode), nullptr);

  // Names are compared exactly as the table spells them.
  EXPECT_FALSE(registry.bind("decodeb64", noEffect));
  // bindIfUnbound also refuses names outside the table, and it records them as unknown too.
  EXPECT_FALSE(registry.bindIfUnbound("NOSUCHKEYWORD", noEffect));
  // Unknown names are kept in the order they were tried, including a wrong-case spelling of a real
  // row.
  EXPECT_EQ(registry.unknownNames(), (std::vector<std::string>{"decodeb64", "NOSUCHKEYWORD"}));
}

TEST(KeywordRegistry, BindIfUnboundKeepsTheFirstHandler) {
  KeywordRegistry registry;
  std::string calls;
  // Each handler appends its own letter, so `calls` records which handlers ran and in what order.
  registry.bind("READINLINE", [&](const RuleStep&, FieldRuleState&, RuleEnv&) { calls += 'a'; });
  registry.bindIfUnbound("READINLINE",
                         [&](const RuleStep&, FieldRuleState&, RuleEnv&) { calls += 'b'; });
  registry.bindIfUnbound("SKIPALPHA",
                         [&](const RuleStep&, FieldRuleState&, RuleEnv&) { calls += 'c'; });
  test::RulesFixture fx({{"FLD", "FLD", 20, "READINLINE\r\nSKIPALPHA\r\n"}});
  // The registry is copied into the context before the table is built, so handlers bound later to
  // the local registry would not be seen.
  fx.ctx.keywords = registry;
  ASSERT_EQ(BuildFieldTable(fx.ctx), 1);
  FieldRuleCall call;
  // Points the interpreter at field 1's primary rule list; READINLINE runs before SKIPALPHA, which
  // gives "ac" rather than "b".
  call.listOffset = fx.ruleOffset(1);
  call.fieldLength = 20;
  std::string value = "v";
  ApplyFieldRules(fx.ctx, call, &value);
  EXPECT_EQ(calls, "ac");
}

TEST(KeywordRegistry, ANewRegistryCarriesOutTheFrameAndTheReadElsewhereRows) {
  KeywordRegistry registry;
  for (const KeywordSpec& spec : allKeywords()) {
    SCOPED_TRACE(std::string(spec.name));
    // Frame and no-op rows count as implemented in a bare registry; only frame rows carry a
    // handler.
    const bool own = spec.group == KeywordGroup::kFrame || spec.group == KeywordGroup::kNoOp;
    EXPECT_EQ(registry.implemented(spec), own);
    // Read-elsewhere rows need no handler: the interpreter leaves the value alone.
    EXPECT_EQ(registry.handlerOf(spec) != nullptr, spec.group == KeywordGroup::kFrame);
  }
  // A bare registry lacks the value translation row, while keywordImplemented reports on the
  // engine's bindings.
  EXPECT_FALSE(registry.implemented(valueTranslationRow()));
  // The engine binds the value translation row (extraction family).
  EXPECT_TRUE(keywordImplemented(valueTranslationRow()));
  // Each name a new registry has bound must resolve back to a table row.
  for (std::string_view name : registry.boundNames()) {
    EXPECT_NE(keywordByName(name), nullptr) << name;
  }
}

TEST(KeywordRegistry, BindGroupCoversEveryRowOfTheGroupAndTheTranslationRow) {
  KeywordRegistry registry;
  // Binding the dates group must reach every row of that group; binding the translation group must
  // mark valueTranslationRow implemented.
  registry.bindGroup(KeywordGroup::kDates, noEffect);
  registry.bindGroup(KeywordGroup::kValueTranslation, noEffect);
  for (const KeywordSpec& spec : allKeywords()) {
    if (spec.group == KeywordGroup::kDates) {
      EXPECT_TRUE(registry.implemented(spec)) << spec.name;
    }
  }
  EXPECT_TRUE(registry.implemented(valueTranslationRow()));
  // Rows outside the bound groups stay unbound.
  EXPECT_FALSE(registry.implemented(*keywordByName("READINLINE")));
}

// A mapping whose rules use keywords the registry does not carry out.
struct ReportRun {
  // Two fields whose rules repeat DECODEB64 and SKIPALPHA, so the test can show that a keyword met
  // in both fields is reported only once per load.
  ReportRun()
      : fx({{"NAME", "NAME", 20,
             "DECODEB64\r\n"
             "CASEOFF\r\n"           // the interpreter's own
             "FIELDHEADING1=x\r\n"   // read elsewhere
             "M_AB:SKIPALPHA\r\n"
             "DT_YYYYMMDD\r\n"
             "MALE=M\r\n"},
            {"CODE", "CODE", 20,
             "DECODEB64\r\n"
             "SKIPALPHA\r\n"
             "FEMALE=F\r\n"}}) {}
  // Reads the whole engine log; if the read fails, the result is an empty string.
  std::string log() const {
    std::string text;
    (void)platform::readWholeFile(fx.ctx.log->path(), &text);
    return text;
  }
  test::RulesFixture fx;
};

TEST(ReportUnimplementedKeywords, NamesEachKeywordOncePerLoad) {
  ReportRun r;
  // The four reports are DECODEB64, SKIPALPHA, the DT_ prefix row and the value translation row;
  // the translation row counts once, so FEMALE in the second field adds no report.
  EXPECT_EQ(ReportUnimplementedKeywords(r.fx.ctx), 4);
  const std::string log = r.log();
  EXPECT_EQ(countOf(log, "not implemented yet"), 4) << log;
  // The report names the first field where the keyword appears.
  EXPECT_EQ(countOf(log, "Keyword not implemented yet, ignored: DECODEB64 (field NAME), "), 1)
      << log;
  // When the rule key differs from the row name, as with the prefix M_AB:, the key is shown as
  // well.
  EXPECT_EQ(countOf(log, "Keyword not implemented yet, ignored: SKIPALPHA "
                         "(key M_AB:SKIPALPHA, field NAME), "),
            1)
      << log;
  // DT_YYYYMMDD resolves to the prefix row DT_, which is the name reported.
  EXPECT_EQ(countOf(log, "Keyword not implemented yet, ignored: DT_ (key DT_YYYYMMDD, field NAME)"),
            1)
      << log;
  EXPECT_EQ(countOf(log, "Value translation not implemented yet, ignored: MALE (field NAME)"), 1)
      << log;
  EXPECT_EQ(countOf(log, "CASEOFF"), 0);
  EXPECT_EQ(countOf(log, "FIELDHEADING"), 0);

  // The next load reports again; a keyword that gained a handler is not named.
  r.fx.ctx.keywords.bind("DECODEB64", noEffect);
  // The log accumulates across loads, so DECODEB64 still appears once from the first load while
  // SKIPALPHA now appears twice.
  EXPECT_EQ(ReportUnimplementedKeywords(r.fx.ctx), 3);
  EXPECT_EQ(countOf(r.log(), "DECODEB64"), 1);
  EXPECT_EQ(countOf(r.log(), "ignored: SKIPALPHA"), 2);
}

TEST(ReportUnimplementedKeywords, WritesNothingWithoutLogOrRuleFile) {
  ReportRun r;
  const EngineLog* log = r.fx.ctx.log;
  // Without a log, nothing is reported and the count is 0.
  r.fx.ctx.log = nullptr;
  EXPECT_EQ(ReportUnimplementedKeywords(r.fx.ctx), 0);
  // The log is restored so that the second check depends only on the missing rule file.
  r.fx.ctx.log = log;
  ASSERT_TRUE(platform::deleteFile(r.fx.ctx.rulePath()).isOk());
  EXPECT_EQ(ReportUnimplementedKeywords(r.fx.ctx), 0);
  EXPECT_EQ(countOf(r.log(), "not implemented yet"), 0);
}

}  // namespace
}  // namespace morv
