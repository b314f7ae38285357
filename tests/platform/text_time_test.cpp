// The clock, code page conversion, the engine folder and message boxes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace morv::platform {
namespace {

// Builds a string from byte values so the tests can spell UTF-16LE bytes; each value is narrowed
// to char.
std::string bytes(std::initializer_list<unsigned> list) {
  std::string out;
  for (unsigned b : list) out += static_cast<char>(b);
  return out;
}

TEST(Clock, CtimeFormFollowsTz) {
  setenv("TZ", "UTC", 1);
  // The text has no trailing newline, and a day below 10 is padded with a space.
  EXPECT_EQ(ctimeText(1704265509), "Wed Jan  3 07:05:09 2024");
  EXPECT_EQ(ctimeText(0), "Thu Jan  1 00:00:00 1970");
  EXPECT_EQ(formatLocalTime("%Y%m%d%H%M%S", 1704265509), "20240103070509");
  setenv("TZ", "EST5", 1);
  // EST5 is five hours behind UTC, so hour 07 becomes 02.
  EXPECT_EQ(ctimeText(1704265509), "Wed Jan  3 02:05:09 2024");
  EXPECT_EQ(localTime(1704265509).tm_hour, 2);
  // An empty format gives an empty string.
  EXPECT_EQ(formatLocalTime("", 0), "");
  unsetenv("TZ");
}

TEST(Clock, TickCountAdvancesInMilliseconds) {
  std::uint32_t before = tickCount();
  sleepMs(20);
  std::uint32_t elapsed = tickCount() - before;  // unsigned: right across the wrap too
  // At least the 20 ms slept, and far less than a minute, so a clock counting in the wrong unit
  // fails.
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 60000u);
  EXPECT_GT(calendarSeconds(), 1700000000);
}

TEST(CodePage, AnsiToUtf16WithByteOrderMarkAndBack) {
  // With MORV_CODEPAGE unset, the default code page is Windows-1252.
  unsetenv("MORV_CODEPAGE");
  EXPECT_EQ(ansiCodePage(), "WINDOWS-1252");
  std::string wide;
  // true prepends the FF FE byte order mark.
  ASSERT_TRUE(ansiToUtf16le("A\x80\xE9\x81", true, &wide));
  // The euro sign 0x80 is U+20AC; 0x81, undefined in Windows-1252, keeps
  // its number instead of ending the text.
  EXPECT_EQ(wide, bytes({0xFF, 0xFE, 0x41, 0x00, 0xAC, 0x20, 0xE9, 0x00, 0x81, 0x00}));
  // Empty input without a mark gives empty output.
  ASSERT_TRUE(ansiToUtf16le("", false, &wide));
  EXPECT_EQ(wide, "");

  std::string narrow;
  // The leading byte order mark is consumed, not converted.
  ASSERT_TRUE(utf16leToAnsi(bytes({0xFF, 0xFE, 0x41, 0x00, 0xAC, 0x20, 0xE9, 0x00}), &narrow));
  EXPECT_EQ(narrow, "A\x80\xE9");
  // No ANSI form, a surrogate pair, a lone surrogate, a trailing odd byte.
  ASSERT_TRUE(utf16leToAnsi(
      bytes({0x2D, 0x4E, 0x42, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x43, 0x00, 0x00, 0xDC, 0x44}),
      &narrow));
  // The six marks trace as follows: 0x4E2D becomes '?', 0x0042 becomes 'B', the pair D83D DE00
  // becomes one '?', 0x0043 becomes 'C', the lone DC00 becomes '?', and the odd byte 0x44 becomes
  // '?'.
  EXPECT_EQ(narrow, "?B?C??");
}

TEST(CodePage, EnvironmentChoosesTheCodePage) {
  setenv("MORV_CODEPAGE", "ISO-8859-15", 1);
  std::string wide;
  ASSERT_TRUE(ansiToUtf16le("\xA4", false, &wide));  // the euro sign in Latin-9
  EXPECT_EQ(wide, bytes({0xAC, 0x20}));
  setenv("MORV_CODEPAGE", "NO-SUCH-CHARSET", 1);
  // An unknown code page name fails as invalid rather than falling back to the default.
  EXPECT_EQ(ansiToUtf16le("x", true, &wide).code(), StatusCode::kInvalid);
  unsetenv("MORV_CODEPAGE");
}

TEST(Process, EngineFolderEndsWithASeparator) {
  setenv("MORV_HOME", "/srv/morv", 1);
  // With or without a trailing slash in MORV_HOME, the result ends in exactly one.
  EXPECT_EQ(engineFolder(), "/srv/morv/");
  setenv("MORV_HOME", "/srv/morv/", 1);
  EXPECT_EQ(engineFolder(), "/srv/morv/");
  unsetenv("MORV_HOME");
  std::string folder = engineFolder();
  EXPECT_EQ(folder, executableFolder());
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // Without MORV_HOME, the folder is the running executable's folder, which holds the
  // platform_tests binary.
  EXPECT_EQ(access((folder + "platform_tests").c_str(), X_OK), 0) << folder;
  EXPECT_EQ(environmentValue("MORV_SURELY_UNSET_VARIABLE"), "");
  EXPECT_EQ(processId(), getpid());
}

// Runs messageBox with standard input away from any terminal and returns
// its answer and what it wrote to standard error.
Answer unattendedBox(Buttons buttons, Answer defaultAnswer, std::string* shown) {
  // Standard input is pointed at /dev/null so that no terminal can answer. The saved copy puts it
  // back afterwards, and standard error is captured to see what the box wrote.
  int saved = dup(STDIN_FILENO);
  int devNull = open("/dev/null", O_RDONLY);
  dup2(devNull, STDIN_FILENO);
  close(devNull);
  ::testing::internal::CaptureStderr();
  Answer answer =
      messageBox("Please Check\nthe path", "Caption", buttons, Icon::kInformation, defaultAnswer);
  *shown = ::testing::internal::GetCapturedStderr();
  dup2(saved, STDIN_FILENO);
  close(saved);
  return answer;
}

TEST(MessageBox, WithoutTerminalTheDefaultOrCancelAnswers) {
  struct Case {
    Buttons buttons;
    Answer named;
    Answer expected;
  };
  // The named default answers when the box offers it. Otherwise Cancel answers where the box has
  // one, No answers for Yes/No, and OK answers for OK alone.
  for (const Case& c : {Case{Buttons::kOk, Answer::kCancel, Answer::kOk},
                        Case{Buttons::kOkCancel, Answer::kCancel, Answer::kCancel},
                        Case{Buttons::kOkCancel, Answer::kOk, Answer::kOk},
                        Case{Buttons::kYesNo, Answer::kCancel, Answer::kNo},
                        Case{Buttons::kYesNo, Answer::kYes, Answer::kYes},
                        Case{Buttons::kYesNoCancel, Answer::kCancel, Answer::kCancel},
                        Case{Buttons::kRetryCancel, Answer::kCancel, Answer::kCancel},
                        Case{Buttons::kRetryCancel, Answer::kNo, Answer::kCancel}}) {
    // Folds the buttons and the named answer into one number that identifies the failing case.
    SCOPED_TRACE(static_cast<int>(c.buttons) * 100 + static_cast<int>(c.named));
    std::string shown;
    EXPECT_EQ(unattendedBox(c.buttons, c.named, &shown), c.expected);
    // Both the caption and the full text, newline included, reach standard error.
    EXPECT_NE(shown.find("Caption"), std::string::npos);
    EXPECT_NE(shown.find("Please Check\nthe path"), std::string::npos);
  }
}

}  // namespace
}  // namespace morv::platform
