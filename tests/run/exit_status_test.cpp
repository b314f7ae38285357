// What `morv` tells its caller: the exit status for each kind of pass, the
// sentence on standard error when no pass could run, the day log's lines for
// each output and for the end of the pass, and that no input is lost on the
// way.  Also --help, --version and unknown long options, which never start a
// pass.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/run/run_loop.h"
#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

using test::EngineFixture;

// Mapping file path shared by every case, both as morv's argument and as the place the built or
// hand-written mapping goes; the error sentences below quote it back.
constexpr char kMapping[] = "C:\\MAP\\NV.MPR";

// Name-value input to name-value output, one output per input, no record
// store.
std::string nvMapping(const std::string& inbound = "") {
  // Any `inbound` text lands after the inbound keys and before the field section, so extra keys
  // such as output_same_name_as_input or a second input_layout belong to [inbound]; with the
  // default empty text the mapping is the plain one-output-per-input form.
  return "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
         "output_path = C:\\OUT\\*.NV\nwrite_out = yes\noutput_format = 1\noutput_separator = =\n" +
         inbound + "[field NAME]\nlabel = NAME\nroles = write_out_in\n";
}

// One row of the table below; each row runs in its own fresh fixture, so no row sees another's
// files or day log.
struct Case {
  const char* what;
  // Prepares the installation (mapping, inputs); the arguments of morv.
  std::function<void(const EngineFixture&)> prepare;
  std::vector<std::string> args;
  // Expected exit code: in this table 0 when the pass ran with nothing kept or set aside (also
  // --help, --version and an empty input folder), 1 when some input was kept or sent to InBad!, 2
  // when no pass could start or an option was refused.
  int status;
  std::string stderrHas;          // "" : nothing asked of standard error
  std::string dayLogHas;          // "" : nothing asked of the day log
  // Compared as a whole vector, in the order fx.files gives, after README is dropped; empty means
  // every input left C:\IN.
  std::vector<std::string> stay;  // inputs that must still be in C:\IN
};

// ASSERT_TRUE here returns only from this helper, so a failed build records a fatal failure but
// the case still goes on to run morv.
void build(const EngineFixture& fx, const std::string& text) {
  ASSERT_TRUE(fx.buildMapping(text, kMapping));
}

// Two one-line name-value inputs with CRLF ends, so each case can check both are consumed or both
// left in place.
void twoInputs(const EngineFixture& fx) {
  fx.write("C:\\IN\\A1.TXT", "NAME=Smith\r\n");
  fx.write("C:\\IN\\A2.TXT", "NAME=Jones\r\n");
}

// The output folder exists (the engine does not make it).
void outputFolder(const EngineFixture& fx) { fx.write("C:\\OUT\\README", ""); }

// Every row runs morv as a separate process and checks its exit code, standard error, day log and
// what stays in C:\IN.
TEST(ExitStatus, EachKindOfPassAndRefusal) {
  const Case cases[] = {
      {"no arguments", [](const EngineFixture&) {}, {}, 2, "no mapping file given", "", {}},
      {"mapping missing", twoInputs, {kMapping}, 2,
       "mapping file not found: C:\\MAP\\NV.MPR", "", {"A1.TXT", "A2.TXT"}},
      {"the text form given as the mapping",
       [](const EngineFixture& fx) {
         fx.write(kMapping, nvMapping());
         twoInputs(fx);
       },
       {kMapping}, 2, "run morvmap build", "mapping text, not a mapping file", {"A1.TXT", "A2.TXT"}},
      {"an empty mapping file",
       [](const EngineFixture& fx) {
         fx.write(kMapping, "");
         twoInputs(fx);
       },
       {kMapping}, 2, "mapping file is empty: C:\\MAP\\NV.MPR", "mapping file is empty",
       {"A1.TXT", "A2.TXT"}},
      {"a file that is no mapping",
       [](const EngineFixture& fx) {
         // A long run of one repeated byte: non-empty, unlike the case above, yet not a mapping.
         fx.write(kMapping, std::string(20000, '\x7F'));
         twoInputs(fx);
       },
       {kMapping}, 2, "not a mapping file: C:\\MAP\\NV.MPR", "not a mapping file",
       {"A1.TXT", "A2.TXT"}},
      {"a side that neither writes out nor keeps a record store",
       [](const EngineFixture& fx) {
         // No write_out key and no_db = yes, so the inbound side has neither an output nor a
         // record store and morv refuses to start.
         build(fx, "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\n"
                   "input_layout = 1\noutput_path = C:\\OUT\\*.NV\n"
                   "[field NAME]\nlabel = NAME\nroles = write_out_in\n");
         twoInputs(fx);
       },
       {kMapping}, 2, "neither writes out nor keeps a record store",
       "Inputs left in place: the inbound side of the mapping neither writes out nor keeps a "
       "record store: C:\\IN\\*.TXT",
       {"A1.TXT", "A2.TXT"}},
      {"writes out, but no field has the write-out role",
       [](const EngineFixture& fx) {
         // write_out is on, but the field has no roles line, so nothing can be written out.
         build(fx, "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\n"
                   "input_layout = 1\noutput_path = C:\\OUT\\*.NV\nwrite_out = yes\n"
                   "[field NAME]\nlabel = NAME\n");
         twoInputs(fx);
       },
       {kMapping}, 2, "no field of the mapping's inbound side has the write-out role",
       "Inputs left in place: no field of the mapping's inbound side has the write-out role and "
       "there is no record store: C:\\IN\\*.TXT",
       {"A1.TXT", "A2.TXT"}},
      {"an input in which no mapped field is found (HL7 read as name-value)",
       [](const EngineFixture& fx) {
         // HL7 segments separated by CR hold no NAME= line; the expected status is 0 and C:\IN
         // ends empty, so an input with no mapped field is consumed, not kept.
         build(fx, nvMapping("output_same_name_as_input = yes\n"));
         outputFolder(fx);
         fx.write("C:\\IN\\A1.TXT", "MSH|^~\\&|HIS|GENHOSP\rPID|1||400100\r");
       },
       {kMapping}, 0, "", "No mapped field found in the input (input_layout 1): C:\\IN\\A1.TXT", {}},
      {"input folder missing", [](const EngineFixture& fx) { build(fx, nvMapping()); }, {kMapping},
       2, "", "--- Input folder missing: C:\\IN\\", {}},
      {"nothing to do",
       [](const EngineFixture& fx) {
         build(fx, nvMapping());
         // README does not match *.TXT, so the folder exists but holds no input; README is also
         // dropped from the stay check.
         fx.write("C:\\IN\\README", "not an input");
       },
       {kMapping}, 0, "", "--- No Input: C:\\IN\\*.TXT", {}},
      {"every input converted",
       [](const EngineFixture& fx) {
         build(fx, nvMapping());
         outputFolder(fx);
         twoInputs(fx);
       },
       {kMapping}, 0, "",
       "--- End of pass: 2 taken, 2 converted, 0 kept, 0 set aside (0 to InBad!), ", {}},
      {"an output that cannot be made keeps its input",
       [](const EngineFixture& fx) {
         build(fx, nvMapping());
         twoInputs(fx);
         // A regular file named C:\OUT stands where the output folder should be, so no output can
         // be made; both inputs stay and the status is 1.
         fx.write("C:\\OUT", "a file where the output folder should be");
       },
       {kMapping}, 1, "",
       "--- End of pass: 2 taken, 0 converted, 2 kept, 0 set aside (0 to InBad!), ",
       {"A1.TXT", "A2.TXT"}},
      {"an unreadable input moved into InBad!",
       [](const EngineFixture& fx) {
         // input_layout 4 follows the layout 1 line; the expected result is both inputs moved into
         // InBad! as unreadable, none left in C:\IN, status 1.
         build(fx, nvMapping("input_layout = 4\n"));
         twoInputs(fx);
       },
       {kMapping}, 1, "", "2 taken, 0 converted, 0 kept, 2 set aside (2 to InBad!)", {}},
      {"--help", twoInputs, {"--help"}, 0, "", "", {"A1.TXT", "A2.TXT"}},
      {"--version", twoInputs, {kMapping, "--version"}, 0, "", "", {"A1.TXT", "A2.TXT"}},
      {"an unknown long option",
       [](const EngineFixture& fx) {
         build(fx, nvMapping());
         twoInputs(fx);
       },
       {kMapping, "--dry-run"}, 2, "unknown option --dry-run", "", {"A1.TXT", "A2.TXT"}},
  };
  for (const Case& c : cases) {
    // Tags any failure inside this iteration with the row's description.
    SCOPED_TRACE(c.what);
    EngineFixture fx;
    c.prepare(fx);
    const test::ProcessResult r = fx.runMorv(c.args);
    // On a wrong exit code the whole standard error is printed to show why.
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    if (!c.stderrHas.empty()) {
      EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    }
    const std::string log = fx.dayLog();
    if (!c.dayLogHas.empty()) {
      EXPECT_NE(log.find(c.dayLogHas), std::string::npos) << log;
    }
    std::vector<std::string> waiting;
    for (const std::string& name : fx.files("C:\\IN")) {
      if (name != "README") waiting.push_back(name);
    }
    EXPECT_EQ(waiting, c.stay) << log;
    // rfind with position 0 is a prefix test: with no arguments or a last argument starting with
    // "--" (help, version, unknown option), no pass may begin, so the day log must stay empty.
    if (c.args.empty() || c.args.back().rfind("--", 0) == 0) {
      EXPECT_EQ(log, "") << "no pass started";
    }
  }
}

TEST(ExitStatus, HelpAndVersionText) {
  EngineFixture fx;
  const test::ProcessResult help = fx.runMorv({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* part : {"usage: morv MAPPING.MPR", "/=N", "MORV_HOME", "Exit status:",
                           "Archive!/UPDATE!", "MORV.log"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  const test::ProcessResult version = fx.runMorv({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Prefix check: the version text starts with "morv ".
  EXPECT_EQ(version.out.rfind("morv ", 0), 0u) << version.out;
  // -h stays the /H switch (file age), not a help request.
  ASSERT_TRUE(fx.buildMapping(nvMapping(), kMapping));
  fx.write("C:\\IN\\A1.TXT", "NAME=Smith\r\n");
  // "-h5" goes beside the mapping; a ">>>Run: " line in the day log shows a pass ran instead of
  // help being printed.
  EXPECT_EQ(fx.runMorv({kMapping, "-h5"}).exitCode, 0);
  EXPECT_NE(fx.dayLog().find(">>>Run: "), std::string::npos);
}

TEST(ExitStatus, DayLogNamesEachOutputBesideItsInput) {
  EngineFixture fx;
  // output_same_name_as_input names each output after its input, so A1.TXT gives C:\OUT\A1.NV.
  ASSERT_TRUE(fx.buildMapping(nvMapping("output_same_name_as_input = yes\n"), kMapping));
  outputFolder(fx);
  fx.write("C:\\IN\\A1.TXT", "NAME=Smith\r\n");
  fx.write("C:\\IN\\A2.TXT", "NAME=Jones\r\n");
  ASSERT_EQ(fx.runMorv({kMapping}).exitCode, 0);
  const std::string log = fx.dayLog();
  // If an InFile line were missing its npos position, the largest value, would fail one of the
  // EXPECT_LT checks, so only the OutFile positions need asserting.
  const std::size_t in1 = log.find(" InFile: A1.TXT");
  const std::size_t out1 = log.find(" OutFile: C:\\OUT\\A1.NV <- C:\\IN\\A1.TXT");
  const std::size_t in2 = log.find(" InFile: A2.TXT");
  const std::size_t out2 = log.find(" OutFile: C:\\OUT\\A2.NV <- C:\\IN\\A2.TXT");
  ASSERT_NE(out1, std::string::npos) << log;
  ASSERT_NE(out2, std::string::npos) << log;
  EXPECT_LT(in1, out1);
  EXPECT_LT(out1, in2) << "each output line follows its own input's line";
  EXPECT_LT(in2, out2);
  // Exactly one OutFile line per input, so no output is logged twice.
  EXPECT_EQ(test::countOccurrences(log, " OutFile: "), 2);
}

TEST(ExitStatus, DayLogNamesTheCombinedOutputOnce) {
  EngineFixture fx;
  // group_output_files with a fixed name ALL.NV collects both inputs into one file, logged once
  // with a count instead of an input name.
  ASSERT_TRUE(fx.buildMapping(
      "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
      "output_path = C:\\OUT\\ALL.NV\nwrite_out = yes\noutput_format = 1\n"
      "output_separator = =\ngroup_output_files = yes\n"
      "[field NAME]\nlabel = NAME\nroles = write_out_in\n",
      kMapping));
  outputFolder(fx);
  twoInputs(fx);
  ASSERT_EQ(fx.runMorv({kMapping}).exitCode, 0);
  const std::string log = fx.dayLog();
  EXPECT_EQ(test::countOccurrences(log, " OutFile: "), 1) << log;
  EXPECT_NE(log.find(" OutFile: C:\\OUT\\ALL.NV <- 2 input(s) combined"), std::string::npos) << log;
  const std::string all = fx.read("C:\\OUT\\ALL.NV");
  EXPECT_NE(all.find("NAME=Smith"), std::string::npos) << all;
  EXPECT_NE(all.find("NAME=Jones"), std::string::npos) << all;
}

TEST(ExitStatus, FailedOutputIsLoggedByItsFinalNameWithTheSystemsReason) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(nvMapping("output_same_name_as_input = yes\n"), kMapping));
  fx.write("C:\\IN\\A1.TXT", "NAME=Smith\r\n");
  // The output folder is a file here too; the log must give the output's final name and the
  // reason, and the input must stay byte for byte.
  fx.write("C:\\OUT", "a file where the output folder should be");
  EXPECT_EQ(fx.runMorv({kMapping}).exitCode, 1);
  const std::string log = fx.dayLog();
  EXPECT_NE(log.find("Output cannot be created: C:\\OUT\\A1.NV (output folder missing: C:\\OUT\\)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Output not written, input kept: C:\\IN\\A1.TXT"), std::string::npos) << log;
  EXPECT_EQ(fx.read("C:\\IN\\A1.TXT"), "NAME=Smith\r\n");
}

TEST(ExitStatus, EngineFolderThatCannotBeWrittenStopsBeforeAnyInput) {
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(nvMapping(), kMapping));
  fx.write("C:\\IN\\A1.TXT", "NAME=Smith\r\n");
  // MORV_HOME below a regular file: no folder can be made there, whoever runs.
  fx.write("C:\\HOMEFILE", "");
  // setenv changes this test process's own environment, so the earlier value is saved and put back
  // for the later tests.
  const std::string saved = fx.home();
  ASSERT_EQ(::setenv("MORV_HOME", (fx.native("C:\\HOMEFILE") + "/home").c_str(), 1), 0);
  const test::ProcessResult r = fx.runMorv({kMapping});
  ASSERT_EQ(::setenv("MORV_HOME", saved.c_str(), 1), 0);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("the engine folder is not writable"), std::string::npos) << r.err;
  EXPECT_EQ(fx.read("C:\\IN\\A1.TXT"), "NAME=Smith\r\n");
  // No output was made: the refusal comes before any input is read.
  EXPECT_TRUE(fx.files("C:\\OUT").empty());
}

// Tick arithmetic is unsigned 32-bit: 0x00000100 minus 0xFFFFFF00 wraps to 0x200, 512 ticks, shown
// as "0.512 s", so a wrap of the counter does not give a huge or negative time.
TEST(ExitStatus, EndOfPassLineCountsAcrossTheTickCounterWrap) {
  RunState run;
  run.convertedCount = 3;
  run.counts.taken = 5;
  run.counts.kept = 1;
  // With setAside 0 and unreadable 1 the line reads "1 set aside (1 to InBad!)", so unreadable
  // inputs are counted among those set aside and in the InBad! bracket.
  run.counts.unreadable = 1;
  run.counts.setAside = 0;
  run.counts.startTick = 0xFFFFFF00u;
  EXPECT_EQ(PassSummaryLine(run, 0x00000100u),
            "--- End of pass: 5 taken, 3 converted, 1 kept, 1 set aside (1 to InBad!), 0.512 s");
  run.counts.startTick = 1000;
  // Only the tail from the last ", " is compared: 62345 minus 1000 is 61345 ticks, shown as
  // "61.345 s".
  EXPECT_EQ(PassSummaryLine(run, 62345).substr(PassSummaryLine(run, 62345).rfind(", ")), ", 61.345 s");
}

// On a terminal the end-of-pass line goes to standard error as well; under
// cron or systemd (no terminal) only to the log.
TEST(ExitStatus, EndOfPassLineOnATerminal) {
  // Skipped where script(1) is not on the PATH, since it alone supplies the terminal.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(nvMapping(), kMapping));
  outputFolder(fx);
  twoInputs(fx);
  // script -qec runs morv under a pseudo-terminal, quietly, returning morv's exit status and
  // throwing its typescript away; the single quotes keep the backslashes of the mapping path
  // literal for the shell.
  const std::string command = "script -qec \"'" + EngineFixture::program("morv") + "' '" +
                              std::string(kMapping) + "'\" /dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[1024];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  // pclose gives a wait status; WIFEXITED and WEXITSTATUS take morv's exit code out of it.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("morv: --- End of pass: 2 taken, 2 converted, 0 kept, 0 set aside"),
            std::string::npos)
      << out;
  // The same run without a terminal: the inputs are already consumed, and standard error must stay
  // empty.
  EXPECT_EQ(fx.runMorv({kMapping}).err, "") << "no terminal: nothing on standard error";
}

}  // namespace
}  // namespace morv
