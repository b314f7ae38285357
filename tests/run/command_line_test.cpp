// The engine's command line in both forms, the usage box and drive
// substitution.
#include "engine/run/command_line.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/run_settings.h"

namespace morv {
namespace {

// The values the command line set, those still at their defaults left out,
// so that a case reads as a short line and a failure shows every value.
std::string describe(const RunSettings& s) {
  const RunSettings d;
  std::ostringstream out;
  if (s.mappingPath != d.mappingPath) out << " map=[" << s.mappingPath << "]";
  if (s.maxFilesPerRun != d.maxFilesPerRun) out << " max=" << s.maxFilesPerRun;
  if (s.fileAgeSeconds != d.fileAgeSeconds) out << " age=" << s.fileAgeSeconds;
  if (s.ageSkipsFile) out << " skip";
  if (s.keyMode != d.keyMode) out << " key=" << s.keyMode;
  if (s.showWindow) out << " W";
  if (s.sortByDate) out << " S";
  if (s.groupInput) out << " G";
  if (s.newerThanLastRun) out << " K";
  if (s.orderEntryMode) out << " I";
  if (!s.slashIText.empty()) out << "=[" << s.slashIText << "]";
  if (s.convertBeforeKey) out << " Q";
  if (s.keepSplitCopies) out << " !";
  if (!s.instanceSuffix.empty()) out << " B=[" << s.instanceSuffix << "]";
  if (!s.pclInputPath.empty()) out << " pcl=[" << s.pclInputPath << "]";
  if (!s.pclOutputPath.empty()) out << " out=[" << s.pclOutputPath << "]";
  for (std::size_t i = 0; i < s.driveSlots.size(); ++i) {
    if (!s.driveSlots[i].empty()) out << " M" << i << "=[" << s.driveSlots[i] << "]";
  }
  std::string text = out.str();
  return text.empty() ? text : text.substr(1);
}

struct Case {
  std::string line;
  std::string settings;  // describe() of the expected settings
};

TEST(ParseCommandLine, WindowsForm) {
  const Case cases[] = {
      {"", ""},
      {"C", ""},  // shorter than two characters
      {"/W", "W"},
      {"C:\\MAP\\A.MPR", "map=[C:\\MAP\\A.MPR]"},
      {"C:\\MAP\\A.MPR \t\r\n", "map=[C:\\MAP\\A.MPR]"},
      {"C:\\MAP\\A.MPR  /W", "map=[C:\\MAP\\A.MPR] W"},
      // Numbers: leading digits, bounded below and never wrapping above.
      {"M /=0", "map=[M] max=1"},
      {"M /=abc", "map=[M] max=1"},
      {"M /=25x /W", "map=[M] max=25 W"},
      {"M /=99999999999", "map=[M] max=2147483647"},
      {"M /F-5", "map=[M]"},
      {"M /F30", "map=[M] age=30"},
      {"M /h10", "map=[M] age=10 skip"},
      // Instance suffix.
      {"M /B", "map=[M] B=[0]"},
      {"M /B /W", "map=[M] W B=[0]"},
      {"M /B1", "map=[M] B=[1]"},
      {"M /bxyz", "map=[M] B=[x]"},
      {"M /B\\", "map=[M] B=[0]"},
      // Flags and key modes; the later of /W and /N wins.
      {"M /W /N", "map=[M]"},
      {"M /N /W", "map=[M] W"},
      {"M /E", "map=[M] key=1"},
      {"M /d", "map=[M] key=2"},
      {"M /R", "map=[M] key=3"},
      {"M /E /U", "map=[M] key=4"},
      {"M /G/S/K/Q/!/IORDERS /Z", "map=[M] S G K I=[ORDERS] Q !"},
      // The text after /I (GETFROMSLASH_I), without the blanks before the next switch.
      {"M /IWARD 7  /W", "map=[M] W I=[WARD 7]"},
      {"M /I /W", "map=[M] W I"},
      // Drive substitutions.
      {"M /MDB=F:", "map=[M] M2=[F]"},
      {"M /mdx=F /W", "map=[M] W M2=[F]"},
      {"M /MII=G /MIO=H /MOI=I /MOO=J /MIT=K /MOT=L",
       "map=[M] M0=[G] M1=[H] M3=[I] M4=[J] M5=[K] M6=[L]"},
      {"M /MDB=D:\\DATA\\X.DBF   /W", "map=[M] W M2=[D:\\DATA\\X.DBF]"},
      {"M /MDB=FG", "map=[M] M2=[FG]"},
      {"M /MXX=F /MIB=F /MDB F /MD", "map=[M]"},
      // Output and PCL paths: one blank before the next switch is dropped.
      {"M /O=C:\\OUT /W", "map=[M] W out=[C:\\OUT]"},
      {"M /O=C:\\OUT  /W", "map=[M] W out=[C:\\OUT ]"},
      {"M /O C:\\OUT", "map=[M]"},
      {"/PCL=C:\\IN.PCL /o=C:\\OUT.TXT", "pcl=[C:\\IN.PCL] out=[C:\\OUT.TXT]"},
      {"/pcl=x", "pcl=[x]"},
      {"M /PCX=C:\\IN.PCL /P", "map=[M]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunSettings settings;
    parseCommandLine(c.line, settings);
    EXPECT_EQ(describe(settings), c.settings);
  }
}

TEST(ParseCommandLine, InstanceSuffixNamesTheWindow) {
  RunSettings settings;
  EXPECT_EQ(windowClassName(settings), "ZQAMORV");
  parseCommandLine("M /B ", settings);
  EXPECT_EQ(windowClassName(settings), "ZQAMORV0");
}

TEST(ParseCommandLine, TheLengthLimitNeverAppliesACutValue) {
  const std::string longFolder = "C:\\" + std::string(260, 'D');
  const std::string x244(244, 'x');
  const Case cases[] = {
      // A value running past the limit is dropped; the switches before it stay.
      {"M /W /O=" + longFolder, "map=[M] W"},
      {"M /=" + std::string(300, '7'), "map=[M]"},
      // A mapping path that does not fit is not used at all.
      {longFolder + " /W", ""},
      // Text beyond the limit is never read, but a limit that falls just
      // before a switch leaves the last value whole.
      {"M /O=" + x244 + "/W", "map=[M] out=[" + x244 + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 20));
    RunSettings settings;
    parseCommandLine(c.line, settings);
    EXPECT_EQ(describe(settings), c.settings);
  }
}

struct ArgsCase {
  std::vector<std::string> args;
  std::string settings;
};

void expectArguments(const ArgsCase& c) {
  SCOPED_TRACE(c.args.empty()
                   ? std::string("(none)")
                   : c.args[0].substr(0, 12) + " size " + std::to_string(c.args[0].size()));
  RunSettings settings;
  parseArguments(c.args, settings);
  EXPECT_EQ(describe(settings), c.settings);
}

TEST(ParseArguments, PosixFormAndRawLine) {
  const ArgsCase cases[] = {
      {{}, ""},
      {{"m.mpr", "-W", "-=5"}, "map=[m.mpr] max=5 W"},
      // A further "/" makes an argument a path; values may hold "/".
      {{"-O=/srv/out/a.txt", "/srv/maps/a.mpr", "/W", "later.mpr"},
       "map=[/srv/maps/a.mpr] W out=[/srv/out/a.txt]"},
      {{"-MDB=/srv/db", "/MIO=F:", "-pcl=/in/x.pcl", "-B2", "-Z", "m"},
       "map=[m] B=[2] pcl=[/in/x.pcl] M1=[F] M2=[/srv/db]"},
      {{"/MDB/x=F"}, "map=[/MDB/x=F]"},
      {{"-"}, ""},
      // One argument holding " /" is a raw line from a scheduler or the editor.
      {{"C:\\M.MPR /W /=3"}, "map=[C:\\M.MPR] max=3 W"},
      {{"C:\\M.MPR/W"}, "map=[C:\\M.MPR/W]"},
      {{"C:\\M.MPR /W", "-E"}, "map=[C:\\M.MPR /W] key=1"},
  };
  for (const ArgsCase& c : cases) expectArguments(c);
}

TEST(ParseArguments, OverlongValuesAreRefusedNotCut) {
  const std::string p249(249, 'p'), p250(250, 'p'), p251(251, 'p');
  const std::string d77(77, 'd'), d78(78, 'd');
  const ArgsCase cases[] = {
      {{p249}, "map=[" + p249 + "]"},
      {{p250, "-W"}, "W"},
      {{"-O=" + p250, "-PCL=" + p250}, "pcl=[" + p250 + "] out=[" + p250 + "]"},
      {{"-O=" + p251, "-PCL=" + p251}, ""},
      {{"-MOO=" + d77}, "M4=[" + d77 + "]"},
      {{"-MOO=" + d78}, ""},
  };
  for (const ArgsCase& c : cases) expectArguments(c);
}

TEST(ParseArguments, ArgvWithProgramName) {
  const char* argv[] = {"morv", "m.mpr", "-W", nullptr};
  RunSettings settings;
  parseArguments(3, argv, settings);
  EXPECT_EQ(describe(settings), "map=[m.mpr] W");
}

TEST(ParseArguments, AnExistingFileIsNeverASwitch) {
  // Only a file directly under the root has a name of the form "/X".
  for (const auto& entry : std::filesystem::directory_iterator("/")) {
    std::string name = entry.path().string();
    if (!entry.is_regular_file() || name.find('=') != std::string::npos) continue;
    EXPECT_FALSE(isSwitchArgument(name)) << name;
    RunSettings settings;
    parseArguments({name, "-W"}, settings);
    EXPECT_EQ(settings.mappingPath, name);
    return;
  }
  GTEST_SKIP() << "no regular file under /";
}

TEST(SubstituteDrive, RewritesByTheSlotValue) {
  struct DriveCase {
    std::string value, path, result;
    int slot = kSlotDatabase;
  };
  const DriveCase cases[] = {
      {"F", "C:\\DB\\X.DBF", "F:\\DB\\X.DBF"},
      {"F", "DB\\X.DBF", "F:DB\\X.DBF"},
      {"F", "\\DB\\X.DBF", "F:\\DB\\X.DBF"},
      {"F", "X", "F:X"},
      {"F", "\\\\SRV\\DB\\X.DBF", "\\\\SRV\\DB\\X.DBF"},
      {"F", "//srv/db/x.dbf", "//srv/db/x.dbf"},
      {"", "C:\\DB\\X.DBF", "C:\\DB\\X.DBF"},
      {"F", "", ""},
      {"D:\\NEW\\Y.DBF", "C:\\DB\\OLD\\X.DBF", "D:\\NEW\\Y.DBF"},
      {"D:\\NEW\\Y.DBF", "C:\\X.DBF", "C:\\X.DBF"},  // value longer than the path
      {"F", "C:\\DB\\X.DBF", "C:\\DB\\X.DBF", 7},
      {"F", "C:\\DB\\X.DBF", "C:\\DB\\X.DBF", -1},
      {"F", std::string(249, 'p'), std::string(249, 'p')},  // would exceed 250
      {"F", std::string(248, 'p'), "F:" + std::string(248, 'p')},
  };
  for (const DriveCase& c : cases) {
    SCOPED_TRACE(c.value + " | " + c.path.substr(0, 30) + " | slot " + std::to_string(c.slot));
    RunSettings settings;
    if (c.slot >= 0 && c.slot < 7) settings.driveSlots[static_cast<std::size_t>(c.slot)] = c.value;
    std::string path = c.path;
    substituteDrive(settings, c.slot, &path);
    EXPECT_EQ(path, c.result);
  }
}

TEST(SubstituteDrive, FromTheCommandLine) {
  RunSettings settings;
  parseCommandLine("C:\\M.MPR /MDB=F: /MOI=\\\\SRV\\IN\\*.HL7", settings);
  std::string database = "DB\\X.DBF";
  substituteDrive(settings, kSlotDatabase, &database);
  EXPECT_EQ(database, "F:DB\\X.DBF");
  std::string input = "C:\\INCOMING\\ORDERS\\*.HL7";
  substituteDrive(settings, kSlotOutboundInput, &input);
  EXPECT_EQ(input, "\\\\SRV\\IN\\*.HL7");
  std::string inbound = "C:\\IN\\*.HL7";
  substituteDrive(settings, kSlotInboundInput, &inbound);
  EXPECT_EQ(inbound, "C:\\IN\\*.HL7");
}

TEST(Usage, PrintsEveryLineInOrder) {
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  showUsage(out);
  rewind(out);
  std::string text;
  for (int c; (c = fgetc(out)) != EOF;) text += static_cast<char>(c);
  fclose(out);
  EXPECT_EQ(text.substr(0, 22), "MORV ?.MPR [/W] [/E]\n\n");
  EXPECT_NE(text.find("\n/PCL=In /O=Out: PCL to text \n/S: Sort date\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 22), "/MIT=F: Map Inb. to F\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
}

}  // namespace
}  // namespace morv
