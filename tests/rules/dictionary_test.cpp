// Dictionary trees and lookups.
#include "engine/rules/dictionary.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/support/temp_folder.h"

namespace morv {
namespace {

constexpr char kText[] =
    "REM translations\r\n"
    "; a comment\r\n"
    "\r\n"
    "M=Male\r\n"
    "F=Female\r\n"
    "m=second male\r\n"        // repeated key (case ignored): kept as m_1
    "M=third male\r\n"         // kept as M_2
    "A=B=C\r\n"                // key before the last "=": "A=B"
    "SMI*=Smith family\r\n"
    "NOVALUE\r\n"              // key without "=": empty value
    "rem also a comment\r\n";  // "REM " in any case

TEST(Dictionary, LooksUpLikeTheTree) {
  DictionaryTree tree;
  tree.build(kText);
  struct Case {
    const char* value;
    bool found;
    const char* result;
  };
  const Case cases[] = {
      {"M", true, "Male"},            // the first of the repeated keys keeps the key
      {"f", true, "Female"},          // keys compare without regard to case
      {"M_1", true, "second male"},
      {"M_2", true, "third male"},
      {"A=B", true, "C"},
      {"SMITHSON", true, "Smith family"},
      {"smi", true, "Smith family"},
      {"SM", false, ""},
      {"NOVALUE", true, ""},
      {"REM translations", false, ""},
      {"; a comment", false, ""},
      {"X", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string result = "unchanged";
    EXPECT_EQ(tree.find(c.value, &result), c.found);
    EXPECT_EQ(result, c.found ? c.result : "unchanged");
  }
}

TEST(Dictionary, ElseAnswersWhatNothingElseMatches) {
  test::TempFolder dir;
  dir.write("D.DIC", "A=1\r\nELSE=other\r\n");
  dir.write("NOELSE.DIC", "A=1\r\n");
  DictionaryCache cache;
  std::string r = "keep";
  EXPECT_EQ(LookUpDictionary(cache, "A", dir.file("D.DIC"), false, &r), 1);
  EXPECT_EQ(r, "1");
  EXPECT_EQ(LookUpDictionary(cache, "Z", dir.file("D.DIC"), false, &r), 1);
  EXPECT_EQ(r, "other");
  r = "keep";
  EXPECT_EQ(LookUpDictionary(cache, "Z", dir.file("NOELSE.DIC"), false, &r), 0);
  EXPECT_EQ(LookUpDictionary(cache, "A", dir.file("MISSING.DIC"), false, &r), 0);
  EXPECT_EQ(r, "keep");
}

TEST(Dictionary, RebuiltOnlyWhenTheLastWriteTimeChanges) {
  test::TempFolder dir;
  const std::string path = dir.file("D.DIC");
  dir.write("D.DIC", "K=old\r\n");
  ASSERT_TRUE(platform::setLastWriteTime(path, 1000000).isOk());
  DictionaryCache cache;
  std::string r;
  ASSERT_EQ(LookUpDictionary(cache, "K", path, false, &r), 1);
  EXPECT_EQ(r, "old");

  // Same time: the tree is kept, so the rewritten text is not seen.
  dir.write("D.DIC", "K=new\r\n");
  ASSERT_TRUE(platform::setLastWriteTime(path, 1000000).isOk());
  ASSERT_EQ(LookUpDictionary(cache, "K", path, false, &r), 1);
  EXPECT_EQ(r, "old");
  EXPECT_EQ(cache.buildCount(), 1);

  ASSERT_TRUE(platform::setLastWriteTime(path, 1000060).isOk());
  ASSERT_EQ(LookUpDictionary(cache, "K", path, false, &r), 1);
  EXPECT_EQ(r, "new");
  EXPECT_EQ(cache.buildCount(), 2);
}

TEST(Dictionary, FolderModeCreatesTheFolderButNotForAQueue) {
  test::TempFolder dir;
  const std::string target = dir.file("OUT/A/B");
  dir.write("D.DIC", "X=" + target + "\r\nQ=[MQ]" + dir.file("QUEUE") + "\r\n");
  DictionaryCache cache;
  std::string r;
  ASSERT_EQ(LookUpDictionary(cache, "X", dir.file("D.DIC"), true, &r), 1);
  EXPECT_TRUE(platform::folderExists(target));
  ASSERT_EQ(LookUpDictionary(cache, "Q", dir.file("D.DIC"), true, &r), 1);
  EXPECT_FALSE(dir.exists("QUEUE"));
}

TEST(Dictionary, LongKeysAndManyRepeatsStayBounded) {
  const std::string longKey(80, 'K');
  std::string text;
  for (int i = 0; i < 302; ++i) text += longKey + "=v" + std::to_string(i) + "\n";
  text += std::string(400, 'x') + "=cut\n";  // longer than a line: cut, never split
  DictionaryTree tree;
  tree.build(text);
  // Header, the key itself, 300 numbered repeats; the 302nd repeat has no number left.
  // The 400-character line is cut to 312 and has no "=" left: one more key.
  EXPECT_EQ(tree.size(), 1u + 1u + 300u + 1u);
  std::string r;
  ASSERT_TRUE(tree.find(longKey.substr(0, 49), &r));
  EXPECT_EQ(r, "v0");
  ASSERT_TRUE(tree.find(longKey.substr(0, 45) + "_300", &r));
  EXPECT_EQ(r, "v300");
  for (const DictionaryNode& n : tree.nodes()) EXPECT_LE(n.key.size(), 49u);
}

}  // namespace
}  // namespace morv
