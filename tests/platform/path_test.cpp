// Windows-style path handling: splitting, drive letters, UNC, patterns.
#include "platform/path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace morv::platform {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The earlier value is copied now, because the pointer that getenv returns may not stay valid
  // once setenv or unsetenv changes the variable. A null value unsets the variable for the
  // object's life.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    if (old != nullptr) old_ = old, hadOld_ = true;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Puts back the earlier value, or unsets the variable if there was none. hadOld_ is what
  // separates "unset" from "set to empty".
  ~ScopedEnv() {
    if (hadOld_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool hadOld_ = false;
};

TEST(Path, SplitsOnBothSeparators) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* ext;
    const char* base;
  };
  // folderOf keeps the trailing separator. A name after only a drive colon splits there. The
  // extension comes only from the last name, so "dir.d\\file" has none, and a trailing separator
  // gives an empty name.
  for (const Case& c :
       {Case{"C:\\IN\\A.HL7", "C:\\IN\\", "A.HL7", "HL7", "A"},
        Case{"/srv/in/b.txt", "/srv/in/", "b.txt", "txt", "b"},
        Case{"C:\\IN/mixed\\x.tar.gz", "C:\\IN/mixed\\", "x.tar.gz", "gz", "x.tar"},
        Case{"C:NAME", "C:", "NAME", "", "NAME"}, Case{"noext", "", "noext", "", "noext"},
        Case{"dir.d\\file", "dir.d\\", "file", "", "file"},
        Case{"C:\\IN\\", "C:\\IN\\", "", "", ""}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(folderOf(c.path), c.folder);
    EXPECT_EQ(fileNameOf(c.path), c.name);
    EXPECT_EQ(extensionOf(c.path), c.ext);
    EXPECT_EQ(baseNameOf(c.path), c.base);
  }
  // A separator is added only when missing, so "/srv/in/" is not doubled, and an empty folder
  // yields the name alone.
  EXPECT_EQ(joinPath("C:\\IN", "A.HL7"), "C:\\IN\\A.HL7");
  EXPECT_EQ(joinPath("/srv/in/", "a"), "/srv/in/a");
  EXPECT_EQ(joinPath("", "a"), "a");
  // An empty path stays empty instead of becoming a lone separator.
  EXPECT_EQ(withTrailingSeparator(""), "");
  EXPECT_EQ(withTrailingSeparator("C:\\X"), "C:\\X\\");
}

TEST(Path, DriveLettersAndUncResolveThroughEnvironment) {
  // C is explicitly unset, so "C:" maps to the root and "C:\\IN\\A.HL7" becomes "/IN/A.HL7".
  ScopedEnv f("MORV_DRIVE_F", "/srv/f");
  ScopedEnv c("MORV_DRIVE_C", nullptr);
  ScopedEnv unc("MORV_UNC_ROOT", "/mnt/unc");
  struct Case {
    const char* path;
    const char* native;
  };
  // "F:" alone gives the folder without a trailing slash. "." components and doubled separators
  // are dropped. A relative ".." outside any drive is kept as written.
  for (const Case& k :
       {Case{"C:\\IN\\A.HL7", "/IN/A.HL7"}, Case{"F:DB\\X.DBF", "/srv/f/DB/X.DBF"},
        Case{"f:\\db\\x.dbf", "/srv/f/db/x.dbf"}, Case{"F:", "/srv/f"},
        Case{"\\\\server\\share\\rest\\a.txt", "/mnt/unc/server/share/rest/a.txt"},
        Case{"//server/share/x", "/mnt/unc/server/share/x"}, Case{"C:\\OUT\\", "/OUT/"},
        Case{"rel\\sub\\a.txt", "rel/sub/a.txt"}, Case{"/abs/./x//y", "/abs/x/y"},
        // ".." never climbs above a drive's or the UNC root.
        Case{"F:\\..\\..\\etc\\passwd", "/srv/f/etc/passwd"}, Case{"F:DB\\..\\..\\X", "/srv/f/X"},
        Case{"\\\\..\\..\\etc", "/mnt/unc/etc"}, Case{"C:\\a\\..\\b", "/b"},
        Case{"../up/x", "../up/x"}}) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(toNative(k.path), k.native);
  }
}

TEST(Path, UncRootDefaultsToNet) {
  // With MORV_UNC_ROOT unset, UNC paths go under "/net".
  ScopedEnv unc("MORV_UNC_ROOT", nullptr);
  EXPECT_EQ(toNative("\\\\srv\\share\\x"), "/net/srv/share/x");
}

TEST(Path, PatternsMatchLikeWindows) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // The final extension in the pattern must end the name, so "*.hl7" misses "a.hl7.bak". "*.*"
  // also accepts dotless names, "*." accepts only dotless names, and an empty pattern matches
  // nothing.
  for (const Case& c : {Case{"*.HL7", "a.hl7", true},
                        Case{"*.hl7", "A.HL7", true},
                        Case{"*.hl7", "a.hl7.bak", false},
                        Case{"*.hl7", "x.y.hl7", true},
                        Case{"*.HL7", "hl7", false},
                        Case{"*.*", "noext", true},
                        Case{"*.*", "a.b.c", true},
                        Case{"*", ".hidden", true},
                        Case{"*.", "noext", true},
                        Case{"*.", "a.txt", false},
                        Case{"a*.*", "a", true},
                        Case{"?.txt", "a.txt", true},
                        Case{"?.txt", "ab.txt", false},
                        Case{"???.txt", "a.txt", true},  // '?' may match nothing before a dot
                        Case{"a?c", "a.c", false},       // '?' never matches the dot
                        Case{"a?c", "abc", true},
                        Case{"*.b", "a.b.c", false},
                        Case{"ORD*", "order1.txt", true},
                        Case{"*1.*", "file1", true},
                        Case{"a*b*c", "aXbYbZc", true},
                        Case{"a*b*c", "aXbYbZ", false},
                        Case{"exact.txt", "EXACT.TXT", true},
                        Case{"exact.txt", "exact.txt2", false},
                        Case{"", "a", false}}) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(matchPattern(c.pattern, c.name), c.match);
  }
}

TEST(Path, ShortNameForm) {
  struct Case {
    const char* name;
    bool shortName;
  };
  // Judging by the cases, the base can have up to 8 characters and the extension up to 3, with at
  // most one dot. Spaces, '+', a leading or trailing dot and an empty name all fail.
  for (const Case& c : {Case{"A.HL7", true}, Case{"abcdefgh.txt", true}, Case{"NOEXT", true},
                        Case{"abcdefghi.txt", false}, Case{"a.html", false}, Case{"a b.txt", false},
                        Case{"a.b.c", false}, Case{".profile", false}, Case{"x.", false},
                        Case{"a+b.txt", false}, Case{"", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isShortName(c.name), c.shortName);
  }
}

TEST(Path, CaseInsensitiveComparisonFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equalsIgnoreCase("Abc.HL7", "aBC.hl7"));
  EXPECT_FALSE(equalsIgnoreCase("abc", "abd"));
  EXPECT_FALSE(equalsIgnoreCase("\xC4", "\xE4"));  // bytes above ASCII compare exactly
  // The result is exactly -1, 0 or 1, and a prefix sorts before the longer name.
  EXPECT_EQ(compareIgnoreCase("abc", "ABD"), -1);
  EXPECT_EQ(compareIgnoreCase("B", "a"), 1);
  EXPECT_EQ(compareIgnoreCase("ab", "AB"), 0);
  EXPECT_EQ(compareIgnoreCase("ab", "ABC"), -1);
}

}  // namespace
}  // namespace morv::platform

namespace morv::platform {
namespace {

TEST(PathTest, ParentStepIsFoundBehindAnySeparatorAndBehindADrive) {
  const struct {
    const char* path;
    bool parent;
  } cases[] = {
      {"..", true},          {"..\\X", true},       {"C:..\\X", true},  {"C:\\IN\\..\\X", true},
      {"/srv/in/../x", true}, {"C:\\IN\\X..Y", false}, {"C:\\IN\\...", false}, {"C:\\IN\\A.HL7", false},
      {"", false},
  };
  // ".." counts only as a whole component: at the start, after either separator, or right after a
  // drive colon. "X..Y" and "..." are not parent steps.
  for (const auto& c : cases) EXPECT_EQ(hasParentStep(c.path), c.parent) << c.path;
}

}  // namespace
}  // namespace morv::platform
