// What a starting engine makes of what a killed one left: in-progress
// outputs no journal entry claims, a journal that cannot be trusted, and the
// pause setting.  Runs the real `morv` program.
#include "engine/run/publish_recovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/run_settings.h"
#include "engine/output/publish_journal.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::EngineFixture;

constexpr char kMapping[] = "C:\\MAP\\NV.MPR";

// Builds a mapping without a record store that converts C:\IN\*.TXT into outputs named by
// outputPath; with the default C:\OUT\N.* each output gets a new extension, so the tests below
// expect N.000 and then N.001.
std::string mapping(const std::string& outputPath = "C:\\OUT\\N.*") {
  return "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
         "output_path = " + outputPath + "\nwrite_out = yes\noutput_format = 1\n"
         "[field NAME]\nlabel = NAME\nroles = write_out_in\n";
}

// Output files (not the name counter), sorted.
std::vector<std::string> outputs(const EngineFixture& fx) {
  // Names containing '$' belong to the name counter, and README is only a placeholder, so the list
  // holds real outputs and foreign files such as KEEP.TXT.
  std::vector<std::string> out;
  for (const std::string& name : fx.files("C:\\OUT")) {
    if (name.find('$') == std::string::npos && name != "README") out.push_back(name);
  }
  return out;
}

// The rows show that matching ignores case (ad#.#zz) and skips published names, the name counter
// and another stem. Under name naming, the part after the dot must fit the pattern's extension,
// and a wildcard extension takes nothing.
TEST(StrayOutputName, OnlyTheInProgressShapeOfTheOutputPathIsTaken) {
  struct Case {
    const char* name;
    const char* outputPath;
    int naming;
    bool stray;
  };
  const Case cases[] = {
      {"AD#.#05", "C:\\OUT\\ADT.*", kNamingExtension, true},
      {"ad#.#zz", "C:\\OUT\\ADT.*", kNamingExtension, true},
      {"ADT.005", "C:\\OUT\\ADT.*", kNamingExtension, false},       // a published output
      {"ADT$.$#$", "C:\\OUT\\ADT.*", kNamingExtension, false},      // the name counter
      {"XY#.#05", "C:\\OUT\\ADT.*", kNamingExtension, false},       // another mapping's
      {"lxyz1#.#L7", "C:\\OUT\\*.HL7", kNamingName, true},
      {"lxyz1#.#XT", "C:\\OUT\\*.HL7", kNamingName, false},
      {"lxyz1#.HL7", "C:\\OUT\\*.HL7", kNamingName, false},
      {"RESUL#.#XT", "C:\\OUT\\RESULT.TXT", kNamingFixed, true},
      {"OTHE#.#XT", "C:\\OUT\\RESULT.TXT", kNamingFixed, false},
      {"A#", "C:\\OUT\\AB", kNamingFixed, true},
      {"A#.#B", "C:\\OUT\\AB", kNamingFixed, false},
      {"x#.#", "C:\\OUT\\*.*", kNamingName, false},                 // a pattern extension
  };
  // The two trailing '\0' arguments are the same in every row, so only name, path and naming vary.
  for (const Case& c : cases) {
    EXPECT_EQ(isStrayOutputName(c.name, c.outputPath, c.naming, '\0', '\0'), c.stray)
        << c.name << " for " << c.outputPath;
  }
}

TEST(PublishRecovery, AStrayInProgressOutputGoesAndItsInputIsConvertedOnce) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(mapping(), kMapping));
  fx.write("C:\\IN\\A.TXT", "NAME=A\r\n");
  // What a run killed while writing A's output left: a part of it.
  fx.write("C:\\OUT\\#.#00", "NAM");
  fx.write("C:\\OUT\\KEEP.TXT", "someone else's");
  // The exit code is not checked here; the log and the files decide the result.
  fx.runMorv({kMapping});
  const std::string log = fx.dayLog();
  EXPECT_NE(log.find("Unfinished output of an interrupted run removed: C:\\OUT\\#.#00"),
            std::string::npos)
      << log;
  // The stray file is gone, the unrelated KEEP.TXT stays, and A gets exactly one output, N.000.
  EXPECT_EQ(outputs(fx), (std::vector<std::string>{"KEEP.TXT", "N.000"})) << log;
  EXPECT_EQ(fx.read("C:\\OUT\\N.000"), "NAMEA\r\n");
  EXPECT_TRUE(fx.files("C:\\IN").empty());
}

TEST(PublishRecovery, AnUntrustworthyJournalIsSetAsideAndNoInputIsLostOrDoubled) {
  struct Case {
    const char* what;
    const char* journal;
    const char* logged;
  };
  // There are two kinds of untrusted journal: unreadable bytes, and a well-formed one whose header
  // names another mapping.
  const Case cases[] = {
      {"garbage", "\x01\x02 not a journal at all\n\xff\xfe\n", "set aside as: C:\\MAP\\NV.MJ!.1"},
      {"another mapping's",
       nullptr,  // written below: a sound journal of C:\MAP\OTHER.MPR
       "written for another mapping: C:\\MAP\\OTHER.MPR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineFixture fx;
    ASSERT_TRUE(fx.buildMapping(mapping(), kMapping));
    std::string journal;
    if (c.journal != nullptr) {
      journal = c.journal;
    } else {
      // An open entry for A.TXT, from a journal of another mapping: not acted on.
      journal = journalRecordLine("MORVJ 1 C:\\MAP\\OTHER.MPR") +
                journalRecordLine("B 1 1 1 8 1 1 0 0 dr 10:C:\\IN\\A.TXT 13:C:\\OUT\\#.#00 "
                                  "13:C:\\OUT\\N.000");
    }
    // The journal sits beside the mapping, under the mapping's name with an MJ! extension.
    fx.write("C:\\MAP\\NV.MJ!", journal);
    fx.write("C:\\OUT\\README", "");
    fx.write("C:\\IN\\A.TXT", "NAME=A\r\n");
    fx.write("C:\\IN\\B.TXT", "NAME=B\r\n");
    fx.runMorv({kMapping});
    const std::string log = fx.dayLog();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // In both cases the journal is renamed to NV.MJ!.1 with its bytes unchanged.
    EXPECT_EQ(fx.read("C:\\MAP\\NV.MJ!.1"), journal) << "kept for someone to look at";
    // A and B each get one output. The foreign entry that names A.TXT and N.000 neither blocks A
    // nor doubles it.
    EXPECT_EQ(outputs(fx), (std::vector<std::string>{"N.000", "N.001"})) << log;
    EXPECT_TRUE(fx.files("C:\\IN").empty()) << log;
  }
}

TEST(PublishRecovery, ThePauseSettingIsReadAndABadOneLogged) {
  struct Case {
    const char* value;
    int ms;
    bool valid;
  };
  // An empty value gives 4, and 5000 is capped at 1000. Negative or non-numeric text falls back to
  // 4 and clears valid.
  const Case cases[] = {{"", 4, true},  {"0", 0, true},  {"12", 12, true},
                        {"5000", 1000, true}, {"-1", 4, false}, {"fast", 4, false},
                        {"3ms", 4, false}};
  for (const Case& c : cases) {
    ::setenv("MORV_MIN_CPU_PAUSE_MS", c.value, 1);
    bool valid = false;
    EXPECT_EQ(minimumCpuPauseMs(&valid), c.ms) << c.value;
    EXPECT_EQ(valid, c.valid) << c.value;
  }
  ::unsetenv("MORV_MIN_CPU_PAUSE_MS");
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(mapping(), kMapping));
  fx.write("C:\\IN\\A.TXT", "NAME=A\r\n");
  fx.write("C:\\OUT\\README", "");
  ::setenv("MORV_MIN_CPU_PAUSE_MS", "fast", 1);
  fx.runMorv({kMapping});
  ::unsetenv("MORV_MIN_CPU_PAUSE_MS");
  EXPECT_NE(fx.dayLog().find("MORV_MIN_CPU_PAUSE_MS is not a number of milliseconds"),
            std::string::npos)
      << fx.dayLog();
  // A bad pause setting is logged but still lets the input be converted.
  EXPECT_TRUE(fx.files("C:\\IN").empty());
}

}  // namespace
}  // namespace morv
