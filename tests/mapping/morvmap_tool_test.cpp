// The morvmap program as a new user meets it: its help, the checks of
// `check` and `build` on the mistakes that made the engine lose inputs or
// write nothing, files that are not mappings, and the keyword table.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/rules/keyword_table.h"

namespace morv {
namespace {

namespace fs = std::filesystem;

// Result of one morvmap run as filled by morvmap(). The tests compare status with 0, 1 or 2 and
// search out for message text. A status of -1 counts as a crash.
struct ToolRun {
  int status = -1;  // exit status; -1 when the program did not end normally
  std::string out;  // standard output and standard error together
};

// Looks for the program directly in MORV_BINARY_DIR first, then in its tools subfolder. When
// neither exists, the second path is still returned, so popen runs a missing command and the
// shell's nonzero status fails the test that used it.
std::string tool() {
  std::string path = std::string(MORV_BINARY_DIR) + "/morvmap";
  if (!fs::exists(path)) path = std::string(MORV_BINARY_DIR) + "/tools/morvmap";
  return path;
}

// Passes args to the shell unquoted, so every path and word in them must be one the shell takes as
// it stands. The appended 2>&1 sends standard error into the same pipe, so messages from either
// stream land in out.
ToolRun morvmap(const std::string& args) {
  ToolRun r;
  FILE* pipe = ::popen((tool() + " " + args + " 2>&1").c_str(), "r");
  // If the shell cannot be started, the result keeps status -1 and an empty out, which the tests
  // treat like a crash.
  if (pipe == nullptr) return r;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  // pclose waits for the child and returns its raw wait status. WIFEXITED is false when a signal
  // ended the program, and then status stays -1.
  const int raw = ::pclose(pipe);
  if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  return r;
}

// Gives each test a scratch folder named after the process id. The folder is emptied before the
// test and removed after it, so files left by an earlier run with the same pid cannot reach a
// case.
class MorvmapTool : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("morvmap_tool_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Replaces the file whenever the same name comes again, and the cases reuse m.txt and X.MPR, so
  // each case reads only its own bytes. Binary mode keeps line ends and NUL bytes exactly as
  // given.
  std::string write(const std::string& name, const std::string& data) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  fs::path dir_;
};

// An HL7 ADT feed to name-value files, no record store: a sound mapping that
// each case below spoils in one way.
std::string adtToNv(const std::string& inbound = "write_out = yes\n",
                    const std::string& mapping = "no_db = yes\n",
                    const std::string& pid3 = "roles = write_out_in\n",
                    const std::string& pid8 = "roles = write_out_in\n") {
  // With the defaults this is the sound mapping, and each argument replaces one block. For
  // example, adtToNv("") drops "write_out = yes" but keeps output_path. That leaves output_path
  // set with write_out off, which is what both the error and the warning of that case describe.
  return "[mapping]\n" + mapping +
         "[inbound]\ninput_path = C:\\IN\\*.HL7\noutput_path = C:\\OUT\\*.TXT\n"
         "output_format = 1\noutput_separator = =\n" +
         inbound + "\n[field PID_3_1]\nlength = 20\nlabel = PatientID\n" + pid3 +
         "\n[field PID_8]\nlength = 1\nlabel = Sex\n" + pid8;
}

// Each case is checked three ways: as text, through build (with --force where the build must
// fail), and then as the built file. Every way must give the same status and messages.
TEST_F(MorvmapTool, CheckFindsTheNewUsersMistakes) {
  // status 1 means the text has at least one error. Each entry of lines is searched as a substring
  // after the program's "morvmap: " prefix.
  struct Case {
    const char* what;
    std::string text;
    int status;                      // 0: warnings at most, 1: an error
    std::vector<std::string> lines;  // each must be in the output
  } cases[] = {
      {"sound", adtToNv(), 0, {}},
      {"write_out missing", adtToNv(""), 1,
       {"error: inbound: neither writes out (write_out = yes and output_path) nor keeps a record "
        "store (no_db = no): its inputs would be consumed with nothing done",
        "warning: inbound: output_path is set but write_out is off"}},
      {"write_out_in role missing", adtToNv("write_out = yes\n", "no_db = yes\n", "", ""), 1,
       {"error: inbound: writes out, but no field has the write_out_in role",
        "warning: field PID_3_1 can never be written"}},
      {"wrong input layout", adtToNv("write_out = yes\ninput_layout = 1\n"), 0,
       {"warning: inbound: every field is named like an HL7 element (PID_3_1), but input_layout is 1"}},
      {"layout code out of range", adtToNv("write_out = yes\ninput_layout = 42\n"), 1,
       {"error: inbound: input_layout 42 is not an input layout (0 to 10"}},
      {"format code out of range", adtToNv("write_out = yes\noutput_format = 8\n"), 1,
       {"error: inbound: output_format 8 is not an output format (0 to 7"}},
      {"invented keyword", adtToNv("write_out = yes\n", "no_db = yes\n",
                                   "roles = write_out_in\nrules in = THISRULEDOESNOTEXIST=42\n"),
       1, {"error: unknown keyword THISRULEDOESNOTEXIST (field PID_3_1)"}},
      {"mistyped keyword", adtToNv("write_out = yes\n", "no_db = yes\n",
                                   "roles = write_out_in\nrules in = SKIPNUMOFCHARZ=2\n"),
       1, {"error: unknown keyword SKIPNUMOFCHARZ (field PID_3_1); did you mean SKIPNUMOFCHARS?"}},
      {"value translation is no error", adtToNv("write_out = yes\n", "no_db = yes\n",
                                                "roles = write_out_in\n",
                                                "roles = write_out_in\nrules in = MALE=M\n"),
       0, {}},
      {"text longer than its field", adtToNv("write_out = yes\n", "no_db = yes\n",
                                             "roles = write_out_in\n",
                                             "roles = write_out_in\nrules in = USESTANDARD_1=UNKNOWN\n"),
       0, {"warning: field PID_8: USESTANDARD_1 gives 7 characters, cut to the field's length 1"}},
      {"record store without key", adtToNv("write_out = yes\n", "store_path = C:\\DB\\ADT.DBF\n"), 1,
       {"error: the record store (no_db = no) needs at least one key field"}},
      {"record store without path", adtToNv("write_out = yes\n", "",
                                            "roles = key, write_out_in\n"),
       1, {"error: the mapping keeps a record store (no_db = no) but store_path is empty"}},
      {"update-all rule on a field that is no key",
       adtToNv("", "store_path = C:\\DB\\ADT.DBF\n", "roles = key\n",
               "rules in = IFTHISKEYEMPTYUPDATEALLON\n"),
       1, {"error: field PID_8: IFTHISKEYEMPTYUPDATEALLON acts on key fields only"}},
      {"update-all rule naming no other key field",
       adtToNv("", "store_path = C:\\DB\\ADT.DBF\n",
               "roles = key\nrules in = IFTHISKEYEMPTYUPDATEALLONKEY=PID_9\n", "roles = key\n"),
       1, {"error: field PID_3_1: IFTHISKEYEMPTYUPDATEALLONKEY=PID_9 must name another key field"}},
      {"update-all rule naming another key field",
       adtToNv("", "store_path = C:\\DB\\ADT.DBF\n",
               "roles = key\nrules in = IFTHISKEYEMPTYUPDATEALLONKEY=PID_8\n", "roles = key\n"),
       0, {}},
      {"other key that is no index field",
       adtToNv("", "store_path = C:\\DB\\ADT.DBF\n", "roles = key\n",
               "rules in = IFKEYEMPTYUSETHISINDEX2UPDATE\n"),
       1, {"error: field PID_8: IFKEYEMPTYUSETHISINDEX2UPDATE makes the field the other key"}},
      {"record store with key, no output",
       adtToNv("", "store_path = C:\\DB\\ADT.DBF\n", "roles = key\n", ""), 0, {}},
      {"write_out without output_path",
       "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.HL7\nwrite_out = yes\n"
       "[field PID_3_1]\nroles = write_out_in\n",
       1, {"error: inbound: write_out = yes but output_path is empty"}},
      {"output path *.*", adtToNv("write_out = yes\noutput_path = C:\\OUT\\*.*\n"), 1,
       {"error: inbound: output_path C:\\OUT\\*.* names neither the output's name nor its extension"}},
      {"field names that HL7 input never fills",
       "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.HL7\noutput_path = C:\\OUT\\*.X\n"
       "write_out = yes\n[field PatientID]\nroles = write_out_in\n",
       0, {"warning: inbound: 1 field(s) not named as HL7 elements (such as PID_3_1), which HL7 input never fills: PatientID"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case writes over the same m.txt, so the file holds only this case's text.
    const std::string text = write("m.txt", c.text);
    // The text and the mapping built from it give the same findings.
    const ToolRun checked = morvmap("check " + text);
    EXPECT_EQ(checked.status, c.status) << checked.out;
    // A status of 0 allows warnings, but no line may contain "error: ".
    if (c.status == 0) {
      EXPECT_EQ(checked.out.find("error: "), std::string::npos) << checked.out;
    }
    for (const std::string& line : c.lines) {
      // Searching with the "morvmap: " prefix also pins that every message carries it.
      EXPECT_NE(checked.out.find("morvmap: " + line), std::string::npos) << line << "\n" << checked.out;
    }
    const std::string mpr = (dir_ / "M.MPR").string();
    // Removing the output first means the exists check below sees only this case's build, not
    // M.MPR from the previous case.
    fs::remove(mpr);
    const ToolRun built = morvmap("build " + text + " -o " + mpr);
    EXPECT_EQ(built.status, c.status) << built.out;
    // A build that finds an error must leave no file behind, and a build with status 0 must write
    // one.
    EXPECT_EQ(fs::exists(mpr), c.status == 0) << "an error stops the build";
    if (c.status != 0) {
      // With --force the mapping is written despite the errors and the exit status is 0. This
      // gives the check below a built file to read even for the failing cases.
      const ToolRun forced = morvmap("build " + text + " -o " + mpr + " --force");
      EXPECT_EQ(forced.status, 0) << forced.out;
      ASSERT_TRUE(fs::exists(mpr)) << "--force writes it anyway";
    }
    // Checking the built file must give the same status and the same messages as checking the
    // text, so each finding is also made from the built form.
    const ToolRun again = morvmap("check " + mpr);
    EXPECT_EQ(again.status, c.status) << again.out;
    for (const std::string& line : c.lines) {
      EXPECT_NE(again.out.find("morvmap: " + line), std::string::npos) << line << "\n" << again.out;
    }
  }
}

// Every spelling in the first list must exit 0 and print the usage text. The second list pins
// status 2 for misuse: no command, an unknown command, a command without its file, one file too
// many, and an unknown option.
TEST_F(MorvmapTool, HelpForEveryCommandExitsZero) {
  for (const std::string args : {"--help", "-h", "help", "help build", "dump --help", "build --help",
                                 "check --help", "sources --help", "keywords --help", "help check"}) {
    const ToolRun r = morvmap(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_NE(r.out.find("usage: morvmap"), std::string::npos) << args << "\n" << r.out;
  }
  for (const std::string args : {"", "frobnicate", "dump", "check a b", "keywords --html"}) {
    EXPECT_EQ(morvmap(args).status, 2) << args;
  }
}

TEST_F(MorvmapTool, FilesThatAreNoMappingGetAMessageNeverACrash) {
  // The fixed seed 7 makes the garbage bytes the same on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string garbage(300000, '\0');
  for (char& c : garbage) c = static_cast<char>(random() & 0xFF);
  // A sound mapping is built here to give real bytes to cut. The cases take its first 4000 bytes
  // to end inside the header and its first 10100 bytes to end inside the fields.
  const std::string good = write("good.txt", adtToNv());
  ASSERT_EQ(morvmap("build " + good + " -o " + (dir_ / "G.MPR").string()).status, 0);
  std::string built;
  {
    std::ifstream in(dir_ / "G.MPR", std::ios::binary);
    built.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // message is a substring that the check output must contain for these bytes.
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"text", "The quick brown fox.\n", "not a mapping file: "},
      {"empty", "", "mapping file is empty: "},
      {"garbage", garbage, "not a mapping file: "},
      {"cut inside the header", built.substr(0, 4000), "not a mapping file: "},
      {"cut inside the fields", built.substr(0, 10100), "it may be cut short"},
      // 6 MB of zeros: a header of empty texts and tens of thousands of
      // empty fields.
      {"huge", std::string(6 << 20, '\0'), "the engine refuses 5000 or more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write("X.MPR", c.bytes);
    // check, dump and sources must all end normally on every input. Only check also has its
    // status, message and length of output pinned.
    for (const char* command : {"check ", "dump ", "sources "}) {
      const ToolRun r = morvmap(command + path);
      // -1 means the program was ended by a signal or the shell never started.
      ASSERT_NE(r.status, -1) << command << " crashed";
      if (std::string(command) == "check ") {
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // Counts newlines, so the output must stay under 30 lines even for 300000 random bytes or
        // 6 MB of zeros.
        EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 30) << "a few lines, not a flood";
      }
    }
  }
  // A file that does not exist is an error for check, with status 1.
  EXPECT_EQ(morvmap("check " + (dir_ / "MISSING.MPR").string()).status, 1);
  // dump given the text form of a mapping must refuse it with status 1 and point the user to
  // morvmap build.
  const ToolRun text = morvmap("dump " + good);
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("run morvmap build"), std::string::npos) << text.out;
}

TEST_F(MorvmapTool, KeywordTableDescribesEveryRow) {
  const ToolRun plain = morvmap("keywords");
  ASSERT_EQ(plain.status, 0);
  // The plain listing prints "(no description)" for a keyword row that has no note, so that text
  // must not appear anywhere.
  EXPECT_EQ(plain.out.find("(no description)"), std::string::npos)
      << "every keyword row needs its note in tools/morvmap/keyword_notes.cpp";
  const ToolRun md = morvmap("keywords --markdown");
  ASSERT_EQ(md.status, 0);
  // Every row from allKeywords must appear as a markdown table row that starts with the backquoted
  // name, so no keyword can be left out of the table.
  for (const KeywordSpec& spec : allKeywords()) {
    EXPECT_NE(md.out.find("| `" + std::string(spec.name) + "` | "), std::string::npos) << spec.name;
  }
  // These two rows pin both forms of the second column, a prefix with its number and whole,
  // together with the layout of the separators around it.
  EXPECT_NE(md.out.find("| `READINUNTILCHAR` | prefix 15 | "), std::string::npos);
  EXPECT_NE(md.out.find("| `SKIPNUMOFCHARS` | whole | "), std::string::npos);
}

// docs/mapping.md carries the keyword table between two marker lines; it
// must be what `morvmap keywords --markdown` prints now.
TEST_F(MorvmapTool, MappingReferenceHoldsTheCurrentKeywordTable) {
  std::ifstream in(std::string(MORV_SOURCE_DIR) + "/docs/mapping.md");
  ASSERT_TRUE(in) << "docs/mapping.md missing";
  const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The begin marker includes its newline, so the section starts on the table's first line.
  const std::string begin = "<!-- BEGIN morvmap keywords --markdown -->\n";
  const std::string end = "<!-- END morvmap keywords --markdown -->";
  const std::size_t from = doc.find(begin);
  const std::size_t to = doc.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  // The offset skips the begin marker, and the length runs up to where the end marker starts. This
  // keeps the newline before the end marker in the section, and it must equal the program's output
  // byte for byte.
  const std::string section = doc.substr(from + begin.size(), to - from - begin.size());
  // With EXPECT_TRUE on ==, a mismatch reports only the message below, not the two texts.
  EXPECT_TRUE(section == morvmap("keywords --markdown").out)
      << "docs/mapping.md's keyword table is out of date: run scripts/gen-mapping-doc "
         "(it runs morvmap keywords --markdown) and commit docs/mapping.md";
}

}  // namespace
}  // namespace morv
