// The publishing journal on its own: records and their CRC, what an open
// finds in a journal an earlier run left (open entries, a record cut short,
// damage, another mapping's journal), and that it stays small.
#include "engine/output/publish_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace morv {
namespace {

namespace fs = std::filesystem;

// The mapping the journal is opened for; a journal written for another owner is set aside.
constexpr char kOwner[] = "C:\\MAP\\ADT.MPR";

// Builds entry n with its own inode (1000+n) and row (40+n), and paths that hold a blank and n.
// For example, n = 3 gives inode 1003, row 43, disposeInput false and dontOverwrite true.
JournalEntry sampleEntry(int n) {
  JournalEntry e;
  e.identity.device = 2049;
  e.identity.inode = 1000 + static_cast<std::uint64_t>(n);
  e.identity.size = 321;
  e.identity.writeSeconds = 1700000000;
  e.identity.writeNanos = 123456789;
  e.row = 40 + n;
  e.digest = 0xFEDCBA9876543210ULL;
  e.disposeInput = n % 2 == 0;
  e.dontOverwrite = n % 3 == 0;
  e.inputPath = "C:\\IN\\with blank " + std::to_string(n) + ".HL7";
  e.progressPath = "C:\\OUT\\AD#.#0" + std::to_string(n);
  e.finalPath = "C:\\OUT\\ADT.00" + std::to_string(n);
  return e;
}

class PublishJournalTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.file("ADT.MJ!"); }
  // A log never created reads as "", so a run that logged nothing compares equal to the empty
  // string.
  std::string logText() const { return dir.exists("MORV.log") ? dir.read("MORV.log") : ""; }
  bool open(PublishJournal& j, std::vector<JournalEntry>* entries,
            std::string_view owner = kOwner) {
    return j.open(path(), owner, log, entries);
  }
  // Set-aside copies are named "ADT.MJ!." plus a suffix; rfind from position 0 is a prefix test.
  std::vector<std::string> asideFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("ADT.MJ!.", 0) == 0) out.push_back(name);
    }
    return out;
  }
  // A journal with entries 1..3 begun, 2 committed, 3 done.
  void writeSample() {
    PublishJournal j;
    std::vector<JournalEntry> entries;
    ASSERT_TRUE(open(j, &entries));
    for (int n = 1; n <= 3; ++n) {
      JournalEntry e = sampleEntry(n);
      // Only the first begin is synced, so reopening must also find the records that were not
      // synced.
      ASSERT_TRUE(j.begin(&e, /*sync=*/n == 1));
    }
    // After these calls entries 1 and 2 are open, and 2 is committed; entry 3 is done, so an open
    // returns two entries.
    ASSERT_TRUE(j.committed(2));
    ASSERT_TRUE(j.done(3));
  }

  // Declared before log, since members are built in declaration order and log takes dir's path.
  test::TempFolder dir;
  EngineLog log{dir.path()};
};

// A record parses back to its body only as written; each spoiled line, and a body with no CRC,
// must be refused.
TEST(PublishJournalRecord, RoundTripsAndRefusesAnyChange) {
  const std::string line = journalRecordLine("D 17");
  std::string body;
  ASSERT_TRUE(parseJournalRecordLine(line, &body));
  EXPECT_EQ(body, "D 17");
  struct Case {
    const char* what;
    std::string line;
  };
  std::string flipped = line;
  flipped[2] = '8';
  const Case bad[] = {
      {"cut short", line.substr(0, line.size() - 3)},
      {"no line break", line.substr(0, line.size() - 1)},
      {"a changed byte", flipped},
      {"empty", ""},
      {"no CRC", "D 17\n"},
  };
  for (const Case& c : bad) EXPECT_FALSE(parseJournalRecordLine(c.line, &body)) << c.what;
}

TEST_F(PublishJournalTest, OpenEntriesComeBackWhole) {
  writeSample();
  PublishJournal j;
  std::vector<JournalEntry> entries;
  ASSERT_TRUE(open(j, &entries));
  ASSERT_EQ(entries.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const JournalEntry want = sampleEntry(i + 1);
    const JournalEntry& got = entries[static_cast<std::size_t>(i)];
    // Sequence numbers are 1 and 2, the order of begin, and only entry 2 (i == 1) reads back as
    // committed.
    EXPECT_EQ(got.seq, static_cast<std::uint64_t>(i + 1));
    EXPECT_TRUE(got.identity == want.identity);
    EXPECT_EQ(got.row, want.row);
    EXPECT_EQ(got.digest, want.digest);
    EXPECT_EQ(got.disposeInput, want.disposeInput);
    EXPECT_EQ(got.dontOverwrite, want.dontOverwrite);
    EXPECT_EQ(got.inputPath, want.inputPath);
    EXPECT_EQ(got.progressPath, want.progressPath);
    EXPECT_EQ(got.finalPath, want.finalPath);
    EXPECT_EQ(got.committed, i == 1);
  }
  // New entries do not reuse a number an open one has.
  JournalEntry e = sampleEntry(4);
  ASSERT_TRUE(j.begin(&e, true));
  // Entry 3 is done and absent, yet 4 is the next number: numbers continue past every one used.
  EXPECT_EQ(e.seq, 4u);
  EXPECT_TRUE(asideFiles().empty());
  EXPECT_EQ(logText(), "");
}

TEST_F(PublishJournalTest, ARecordCutShortAtTheEndNeverCounted) {
  writeSample();
  // A B record of a fourth entry, cut in the middle by a crash.
  const std::string torn = journalRecordLine("B 4 1 2 3 4 5 0 0 dr 1:a 1:b 1:c");
  {
    std::string text = dir.read("ADT.MJ!");
    // Half a record with no line break, as a write stopped by a crash leaves it.
    text += torn.substr(0, torn.size() / 2);
    dir.write("ADT.MJ!", text);
  }
  PublishJournal j;
  std::vector<JournalEntry> entries;
  ASSERT_TRUE(open(j, &entries));
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_TRUE(asideFiles().empty()) << "a torn last record is no damage";
  // The next record goes where the torn one began, and reads back.
  JournalEntry e = sampleEntry(5);
  ASSERT_TRUE(j.begin(&e, true));
  j.close();
  PublishJournal again;
  ASSERT_TRUE(open(again, &entries));
  // Entries 1, 2 and 5: the new record replaced the torn bytes and parses.
  EXPECT_EQ(entries.size(), 3u);
}

// In the first case a bit flips five bytes after "B 1" and entry 1 is lost. In the second, garbage
// before "B 2" costs no entry. In the third, the header line becomes "junk", is logged as no
// header, and both entries stay.
TEST_F(PublishJournalTest, DamageIsSetAsideAndSoundEntriesAreKept) {
  writeSample();
  struct Case {
    const char* what;
    std::string (*spoil)(std::string);
    std::size_t entriesKept;
    const char* logged;
  };
  const Case cases[] = {
      {"a flipped byte in the first B record",
       [](std::string t) {
         t[t.find("B 1") + 5] ^= 0x01;
         return t;
       },
       1, "damaged record"},
      {"garbage in the middle",
       [](std::string t) { return t.insert(t.find("B 2"), "\x01\x02garbage\n"); }, 2,
       "damaged record"},
      {"a header that is not one",
       [](std::string t) { return "junk" + t.substr(t.find('\n')); }, 2, "no header"},
  };
  const std::string sound = dir.read("ADT.MJ!");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no set-aside copy and an empty log, so the counts and log text are its
    // own.
    for (const std::string& name : asideFiles()) fs::remove(dir.file(name));
    dir.write("MORV.log", "");
    dir.write("ADT.MJ!", c.spoil(sound));
    PublishJournal j;
    std::vector<JournalEntry> entries;
    ASSERT_TRUE(open(j, &entries));
    EXPECT_EQ(entries.size(), c.entriesKept);
    ASSERT_EQ(asideFiles().size(), 1u) << "the damaged journal is kept for someone to look at";
    // The copy set aside holds the spoiled bytes exactly as they were.
    EXPECT_EQ(dir.read(asideFiles()[0]), c.spoil(sound));
    EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
    EXPECT_NE(logText().find("set aside as"), std::string::npos) << logText();
    j.close();
    // The fresh journal holds the kept entries and nothing damaged.
    PublishJournal again;
    std::vector<JournalEntry> reread;
    dir.write("MORV.log", "");
    // A second open logs nothing and keeps the same entries, so the journal rewritten at the first
    // open holds no damage.
    ASSERT_TRUE(open(again, &reread));
    EXPECT_EQ(reread.size(), c.entriesKept);
    EXPECT_EQ(logText(), "");
    again.close();
    // Restores the sound journal for the next case.
    dir.write("ADT.MJ!", sound);
  }
}

TEST_F(PublishJournalTest, AnotherMappingsJournalIsSetAsideUnused) {
  writeSample();
  PublishJournal j;
  std::vector<JournalEntry> entries;
  ASSERT_TRUE(open(j, &entries, "C:\\MAP\\OTHER.MPR"));
  EXPECT_TRUE(entries.empty()) << "entries of another mapping are not acted on";
  ASSERT_EQ(asideFiles().size(), 1u);
  EXPECT_NE(logText().find("written for another mapping: C:\\MAP\\ADT.MPR"), std::string::npos)
      << logText();
  // Names are compared as Windows compares them.
  j.close();
  dir.write("MORV.log", "");
  PublishJournal same;
  // The same owner in lower case logs nothing: the journal rewritten for OTHER is accepted.
  ASSERT_TRUE(open(same, &entries, "c:\\map\\other.mpr"));
  EXPECT_EQ(logText(), "");
}

// Two thousand entries begun, committed and done keep the file within kJournalCompactBytes plus
// 1024 bytes. An entry left open while 600 more finish is the only one found after reopening,
// under its own number.
TEST_F(PublishJournalTest, StaysSmallWhileNothingIsOpen) {
  PublishJournal j;
  std::vector<JournalEntry> entries;
  ASSERT_TRUE(open(j, &entries));
  for (int n = 0; n < 2000; ++n) {
    JournalEntry e = sampleEntry(n % 7);
    ASSERT_TRUE(j.begin(&e, false));
    ASSERT_TRUE(j.committed(e.seq));
    ASSERT_TRUE(j.done(e.seq));
  }
  EXPECT_LE(static_cast<std::int64_t>(fs::file_size(path())), kJournalCompactBytes + 1024);
  // An entry open across the limit is not cut away.
  JournalEntry open1 = sampleEntry(1);
  ASSERT_TRUE(j.begin(&open1, true));
  for (int n = 0; n < 600; ++n) {
    JournalEntry e = sampleEntry(2);
    ASSERT_TRUE(j.begin(&e, false));
    ASSERT_TRUE(j.done(e.seq));
  }
  j.close();
  PublishJournal again;
  ASSERT_TRUE(open(again, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].seq, open1.seq);
}

TEST_F(PublishJournalTest, APathWithALineBreakIsNotJournaled) {
  PublishJournal j;
  std::vector<JournalEntry> entries;
  ASSERT_TRUE(open(j, &entries));
  JournalEntry e = sampleEntry(1);
  e.inputPath = "C:\\IN\\A\nB.HL7";
  // The path holds a line break, so begin refuses the entry and openCount stays 0.
  EXPECT_FALSE(j.begin(&e, true));
  EXPECT_EQ(j.openCount(), 0u);
}

// "MSH|first" and "MSH|other" are both 9 bytes, so the size alone cannot tell the two files apart.
TEST(InputIdentity, ANewFileUnderAnOldNameIsAnotherInput) {
  test::TempFolder dir;
  dir.write("A.HL7", "MSH|first");
  InputIdentity first, again, other;
  ASSERT_TRUE(identifyInput(dir.file("A.HL7"), &first));
  ASSERT_TRUE(identifyInput(dir.file("A.HL7"), &again));
  EXPECT_TRUE(first == again);
  // Deleted and written anew under the same name, with the same length.
  fs::remove(dir.file("A.HL7"));
  dir.write("B.TMP", "MSH|other");
  fs::rename(dir.file("B.TMP"), dir.file("A.HL7"));
  ASSERT_TRUE(identifyInput(dir.file("A.HL7"), &other));
  EXPECT_FALSE(first == other);
  // A file that does not exist yields no identity.
  EXPECT_FALSE(identifyInput(dir.file("MISSING.HL7"), &other));
}

}  // namespace
}  // namespace morv
