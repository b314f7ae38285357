// Files and folders against the real file system: case-insensitive names,
// moves that never replace, copies, sharing, locks, attributes, short names.
#include "platform/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "tests/support/temp_folder.h"

namespace morv::platform {
namespace {

using test::TempFolder;

// Keeps only the names, in the order findFiles returned them, so a test can compare a whole
// listing as one vector.
std::vector<std::string> namesOf(const std::vector<FindEntry>& entries) {
  std::vector<std::string> names;
  for (const FindEntry& e : entries) names.push_back(e.name);
  return names;
}

// Lists every entry of the folder with the "*" pattern. A failed search is recorded as a non-fatal
// test failure, and whatever names were gathered are still returned.
std::vector<std::string> listing(const TempFolder& dir) {
  std::vector<FindEntry> entries;
  EXPECT_TRUE(findFiles(dir.path() + "/*", &entries));
  return namesOf(entries);
}

// Runs `body` in a child process; returns its exit code.
template <typename Body>
int inChild(Body body) {
  // The child exits through _exit with the body's return value, so it skips the static destructors
  // and stdio flushing it shares with the parent. A child that does not exit normally, for example
  // one killed by a signal, yields -1, which no exit status between 0 and 255 can be mistaken for.
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(File, NamesResolveWithoutRegardToCase) {
  TempFolder dir;
  dir.write("Sub/a.hl7", "MSH|1");
  dir.write("Sub/b.txt", "x");

  std::vector<FindEntry> found;
  // The pattern uses backslashes and upper case. The entry still comes back spelled "a.hl7" as on
  // disk, and its size of 5 is the byte count of "MSH|1".
  ASSERT_TRUE(findFiles(dir.path() + "\\SUB\\*.HL7", &found));
  EXPECT_EQ(namesOf(found), std::vector<std::string>{"a.hl7"});
  EXPECT_EQ(found[0].size, 5);
  EXPECT_FALSE(found[0].isFolder);

  File file;
  ASSERT_TRUE(File::open(dir.path() + "\\sub\\A.HL7", Access::kRead, Share::kReadWrite,
                         Disposition::kOpenExisting, &file));
  // The native path carries the spelling on disk ("Sub/a.hl7"), not the spelling that was asked
  // for.
  EXPECT_EQ(file.nativePath(), dir.file("Sub/a.hl7"));
  char buffer[16];
  std::size_t done = 0;
  ASSERT_TRUE(file.read(buffer, sizeof buffer, &done));
  EXPECT_EQ(std::string(buffer, done), "MSH|1");

  // Existence checks separate kinds: a folder name is no file, and a file name is no folder,
  // whatever the case.
  EXPECT_TRUE(fileExists(dir.path() + "/SUB/B.TXT"));
  EXPECT_TRUE(folderExists(dir.path() + "/sub"));
  EXPECT_FALSE(fileExists(dir.path() + "/sub"));
  EXPECT_FALSE(folderExists(dir.path() + "/sub/b.txt"));

  // A new file lands in the existing folder, with its name exactly as given.
  ASSERT_TRUE(writeWholeFile(dir.path() + "\\SUB\\New.Txt", "n"));
  // The file went into the existing "Sub" rather than a new "SUB" folder.
  EXPECT_TRUE(dir.exists("Sub/New.Txt"));
  // Creating again in another case writes the same file.
  ASSERT_TRUE(writeWholeFile(dir.path() + "\\sub\\NEW.TXT", "second"));
  EXPECT_EQ(dir.read("Sub/New.Txt"), "second");
  // No second file spelled in the new case appears beside the first.
  EXPECT_FALSE(dir.exists("Sub/NEW.TXT"));
}

TEST(File, DriveLetterPathResolvesUnderItsFolder) {
  TempFolder dir;
  dir.write("In/Order.HL7", "data");
  // Only EXPECT checks follow, so the unsetenv at the end always runs and later tests never see
  // this mapping.
  setenv("MORV_DRIVE_Q", dir.path().c_str(), 1);
  std::string text;
  // Neither the drive letter's case nor the case of later components matters; "IN" finds "In".
  EXPECT_TRUE(readWholeFile("q:\\IN\\order.hl7", &text));
  EXPECT_EQ(text, "data");
  // With no separator after the colon, the rest is still taken under the drive's folder.
  EXPECT_TRUE(readWholeFile("Q:in/ORDER.hl7", &text));
  EXPECT_EQ(resolvePath("Q:\\in\\order.hl7"), dir.file("In/Order.HL7"));
  unsetenv("MORV_DRIVE_Q");
}

TEST(File, SearchListsInCaseInsensitiveOrderWithFoldersAndNoDots) {
  TempFolder dir;
  dir.write("b.txt", "");
  dir.write("A.txt", "");
  dir.write("c.TXT", "");
  dir.write("Dir/inner.txt", "");
  std::vector<FindEntry> found;
  // "*.*" also matches the dotless "Dir". Order ignores case, so "A.txt" comes before "b.txt",
  // which comes before "c.TXT", and folders are not grouped first. No "." or ".." entries appear.
  ASSERT_TRUE(findFiles(dir.path() + "/*.*", &found));
  EXPECT_EQ(namesOf(found), (std::vector<std::string>{"A.txt", "b.txt", "c.TXT", "Dir"}));
  EXPECT_TRUE(found[3].isFolder);

  // "*." matches only names without a dot, which here is just the folder.
  ASSERT_TRUE(findFiles(dir.path() + "/*.", &found));
  EXPECT_EQ(namesOf(found), std::vector<std::string>{"Dir"});

  // The vector still held "Dir" from the call before, so the empty check shows a failed search
  // clears its output.
  Status missing = findFiles(dir.path() + "/nothere/*.*", &found);
  EXPECT_EQ(missing.code(), StatusCode::kNotFound);
  EXPECT_TRUE(found.empty());
}

TEST(File, MoveNeverReplacesAnExistingFile) {
  TempFolder dir;
  dir.write("a.txt", "first");
  dir.write("b.txt", "second");
  // Both functions run against the same pair. The target is named in another case, so the
  // existence check must ignore case.
  for (auto move : {&moveFile, &moveOrCopy}) {
    Status status = move(dir.file("a.txt"), dir.path() + "\\B.TXT");
    EXPECT_EQ(status.code(), StatusCode::kExists) << status.toString();
    EXPECT_EQ(dir.read("a.txt"), "first");
    EXPECT_EQ(dir.read("b.txt"), "second");
  }
  // Neither the source's case nor a new target blocks a plain rename.
  EXPECT_TRUE(moveFile(dir.path() + "/A.TXT", dir.file("c.txt")));
  EXPECT_FALSE(dir.exists("a.txt"));
  EXPECT_EQ(dir.read("c.txt"), "first");
  // "a.txt" is gone after the move above, so moving it again reports kNotFound.
  EXPECT_EQ(moveFile(dir.file("a.txt"), dir.file("d.txt")).code(), StatusCode::kNotFound);

  // A move onto the same file in another case changes only the case.
  ASSERT_TRUE(moveFile(dir.file("c.txt"), dir.file("C.TXT")));
  // Only one c entry remains, now upper case. It sorts after "b.txt" because the order ignores
  // case.
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"b.txt", "C.TXT"}));
}

TEST(File, MoveOrCopyCrossesFileSystems) {
  TempFolder dir;
  struct stat here, shm;
  // The test is skipped if /dev/shm is missing or on the same device as the temp folder, because
  // then no move would cross file systems.
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system";
  }
  // The process id keeps concurrent test runs from sharing one folder.
  std::string other = "/dev/shm/morv-move-" + std::to_string(getpid());
  ASSERT_TRUE(createFolder(other));
  dir.write("in.txt", "payload");
  // Setting a known time first lets the check below prove that moveOrCopy carries the modification
  // time across.
  ASSERT_TRUE(setLastWriteTime(dir.file("in.txt"), 1600000000));

  // A plain move does not copy across devices; it fails and leaves the source in place.
  Status plain = moveFile(dir.file("in.txt"), other + "/out.txt");
  EXPECT_FALSE(plain);
  EXPECT_TRUE(dir.exists("in.txt"));

  // moveOrCopy copies to the other device and then removes the source.
  ASSERT_TRUE(moveOrCopy(dir.file("in.txt"), other + "/out.txt"));
  EXPECT_FALSE(dir.exists("in.txt"));
  std::string text;
  EXPECT_TRUE(readWholeFile(other + "/out.txt", &text));
  EXPECT_EQ(text, "payload");
  std::time_t when = 0;
  EXPECT_TRUE(lastWriteTime(other + "/out.txt", &when));
  EXPECT_EQ(when, 1600000000);

  // Onto an existing file on the other side: refused, source kept.
  dir.write("in2.txt", "new");
  // "OUT.TXT" is found as the existing "out.txt", so the copy path also refuses without regard to
  // case.
  EXPECT_EQ(moveOrCopy(dir.file("in2.txt"), other + "/OUT.TXT").code(), StatusCode::kExists);
  EXPECT_TRUE(dir.exists("in2.txt"));
  EXPECT_TRUE(readWholeFile(other + "/out.txt", &text));
  EXPECT_EQ(text, "payload");
  std::error_code ec;
  std::filesystem::remove_all(other, ec);
}

TEST(File, ReplaceSwapsInTheNewFileAndRefusesWhatItMustNotReplace) {
  TempFolder dir;
  dir.write("new.txt", "new");
  dir.write("out.txt", "old");
  // Replacing an existing file, named in another case: the old one is gone,
  // the new one stands under the existing name.
  ASSERT_TRUE(replaceFile(dir.file("new.txt"), dir.path() + "/OUT.TXT"));
  // One entry only, spelled as the existing target rather than as "OUT.TXT".
  EXPECT_EQ(listing(dir), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(dir.read("out.txt"), "new");
  // No target yet: a plain rename.
  dir.write("a.txt", "a");
  ASSERT_TRUE(replaceFile(dir.file("a.txt"), dir.file("b.txt")));
  EXPECT_EQ(dir.read("b.txt"), "a");
  EXPECT_FALSE(dir.exists("a.txt"));

  // Refused, both files kept: a read-only target, a folder target, a
  // missing source.
  dir.write("c.txt", "c");
  ASSERT_TRUE(setReadOnly(dir.file("out.txt")));
  // The read-only mark set above is what refuses this replace.
  EXPECT_EQ(replaceFile(dir.file("c.txt"), dir.file("out.txt")).code(), StatusCode::kAccessDenied);
  ASSERT_TRUE(createFolder(dir.file("sub")));
  EXPECT_EQ(replaceFile(dir.file("c.txt"), dir.file("sub")).code(), StatusCode::kAccessDenied);
  EXPECT_EQ(replaceFile(dir.file("gone.txt"), dir.file("b.txt")).code(), StatusCode::kNotFound);
  // After all three refusals, none of the files' contents has changed.
  EXPECT_EQ(dir.read("c.txt"), "c");
  EXPECT_EQ(dir.read("out.txt"), "new");
  EXPECT_EQ(dir.read("b.txt"), "a");

  // Across file systems: copied over the target, then the source goes.
  struct stat here, shm;
  // Without a second file system this part is left out silently; the test is neither failed nor
  // skipped.
  if (stat("/dev/shm", &shm) == 0 && stat(dir.path().c_str(), &here) == 0 &&
      here.st_dev != shm.st_dev) {
    const std::string other = "/dev/shm/morv-replace-" + std::to_string(getpid());
    ASSERT_TRUE(createFolder(other));
    ASSERT_TRUE(writeWholeFile(other + "/b.txt", "elsewhere"));
    // The target b.txt already exists here, so this covers copying over it and then removing the
    // source.
    ASSERT_TRUE(replaceFile(other + "/b.txt", dir.file("b.txt")));
    EXPECT_EQ(dir.read("b.txt"), "elsewhere");
    EXPECT_FALSE(fileExists(other + "/b.txt"));
    std::error_code ec;
    std::filesystem::remove_all(other, ec);
  }
}

TEST(File, CopyHonoursOverwriteAndLeavesNoTemporaryFiles) {
  TempFolder dir;
  dir.write("src.txt", "source");
  dir.write("dst.txt", "old");
  ASSERT_TRUE(setLastWriteTime(dir.file("src.txt"), 1500000000));

  // With the third argument true, an existing target, found here through another case, is refused
  // with kExists and left as it was.
  EXPECT_EQ(copyFile(dir.file("src.txt"), dir.path() + "/DST.TXT", true).code(),
            StatusCode::kExists);
  EXPECT_EQ(dir.read("dst.txt"), "old");

  // With false, the existing target is overwritten.
  ASSERT_TRUE(copyFile(dir.file("src.txt"), dir.file("dst.txt"), false));
  EXPECT_EQ(dir.read("dst.txt"), "source");
  ASSERT_TRUE(copyFile(dir.file("src.txt"), dir.file("new.txt"), true));
  EXPECT_EQ(dir.read("new.txt"), "source");
  std::time_t when = 0;
  EXPECT_TRUE(lastWriteTime(dir.file("new.txt"), &when));
  // The copy takes the source's modification time, not the time of the copy.
  EXPECT_EQ(when, 1500000000);
  // Exactly three names remain, so the copies left no temporary file behind.
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"dst.txt", "new.txt", "src.txt"}));

  // A read-only target is not overwritten.
  ASSERT_TRUE(setReadOnly(dir.file("dst.txt")));
  // Even with overwriting allowed, a read-only target refuses the copy.
  EXPECT_EQ(copyFile(dir.file("new.txt"), dir.file("dst.txt"), false).code(),
            StatusCode::kAccessDenied);
  EXPECT_EQ(copyFile(dir.file("missing"), dir.file("x"), false).code(), StatusCode::kNotFound);
}

TEST(File, ExclusiveOpenExcludesOtherOpenersAndProcesses) {
  TempFolder dir;
  dir.write("db.REF", "1234");
  File held;
  // This handle stays open until the close near the end. It is the holder that every later open
  // must run into.
  ASSERT_TRUE(File::open(dir.file("db.REF"), Access::kReadWrite, Share::kExclusive,
                         Disposition::kOpenAlways, &held));

  File second;
  // A second open in the same process, under another case, is refused too.
  EXPECT_EQ(File::open(dir.file("DB.ref"), Access::kReadWrite, Share::kExclusive,
                       Disposition::kOpenAlways, &second)
                .code(),
            StatusCode::kSharingViolation);
  // Asking to recreate a held file must not cut it.
  EXPECT_EQ(File::open(dir.file("db.REF"), Access::kReadWrite, Share::kExclusive,
                       Disposition::kCreateAlways, &second)
                .code(),
            StatusCode::kSharingViolation);
  // The content is still "1234", so the refused kCreateAlways did not truncate the file first.
  EXPECT_EQ(dir.read("db.REF"), "1234");
  // A refused open leaves the output File closed.
  EXPECT_FALSE(second.isOpen());

  // Maps the open's result to an exit code so the child can report it: 0 means opened, 1 means
  // sharing violation, and 2 means any other failure.
  auto tryExclusive = [&] {
    File f;
    Status s = File::open(dir.file("db.ref"), Access::kReadWrite, Share::kExclusive,
                          Disposition::kOpenAlways, &f);
    return s ? 0 : s.code() == StatusCode::kSharingViolation ? 1 : 2;
  };
  // Another process is refused while this process holds the file.
  EXPECT_EQ(inChild(tryExclusive), 1);
  ASSERT_TRUE(held.close());
  // Once the holder is closed, the child's exclusive open succeeds.
  EXPECT_EQ(inChild(tryExclusive), 0);
}

TEST(File, ByteRangeLocksConflictBetweenOpenDescriptions) {
  TempFolder dir;
  dir.write("t.dbf", std::string(100, ' '));
  File a, b;
  for (File* f : {&a, &b}) {
    ASSERT_TRUE(File::open(dir.file("t.dbf"), Access::kReadWrite, Share::kReadWrite,
                           Disposition::kOpenExisting, f));
  }
  // As used here, the third argument asks for an exclusive lock and the fourth for waiting. The
  // shared requests below coexist, and the thread below blocks. a now holds bytes 10 to 14
  // exclusively.
  ASSERT_TRUE(a.lockRange(10, 5, true, false));
  EXPECT_EQ(b.lockRange(12, 1, true, false).code(), StatusCode::kSharingViolation);
  // Bytes 0 to 10 touch byte 10, so even a shared request conflicts with a's exclusive range.
  EXPECT_EQ(b.lockRange(0, 11, false, false).code(), StatusCode::kSharingViolation);
  EXPECT_TRUE(b.lockRange(15, 5, true, false));  // adjacent, no overlap

  // Closing another descriptor of the same file keeps a's lock.
  {
    File c;
    ASSERT_TRUE(File::open(dir.file("t.dbf"), Access::kRead, Share::kReadWrite,
                           Disposition::kOpenExisting, &c));
  }
  // Byte 10 is still refused to b, even though c, another handle on the same file, was closed at
  // the end of the block.
  EXPECT_EQ(b.lockRange(10, 1, true, false).code(), StatusCode::kSharingViolation);

  // A waiting lock is granted once the holder lets go.
  std::thread waiter([&] { EXPECT_TRUE(b.lockRange(10, 5, true, true)); });
  ASSERT_TRUE(a.unlockRange(10, 5));
  waiter.join();
  // b now holds the range exclusively, so even a's shared request fails.
  EXPECT_EQ(a.lockRange(10, 5, false, false).code(), StatusCode::kSharingViolation);

  // Shared locks coexist.
  ASSERT_TRUE(a.lockRange(50, 10, false, false));
  // Bytes 55 to 64 overlap a's shared range of 50 to 59, and both shared locks are granted.
  EXPECT_TRUE(b.lockRange(55, 10, false, false));
  // A zero-length range is refused as invalid rather than locked.
  EXPECT_EQ(a.lockRange(0, 0, true, false).code(), StatusCode::kInvalid);
}

TEST(File, ReadOnlyAttributeRefusesWritersAndDeletion) {
  TempFolder dir;
  dir.write("r.txt", "keep");
  // Starting at true lets the false result prove that isReadOnly wrote the flag.
  bool readOnly = true;
  ASSERT_TRUE(isReadOnly(dir.file("r.txt"), &readOnly));
  EXPECT_FALSE(readOnly);
  // The mark is set through the upper-case name and read back through the lower-case one.
  ASSERT_TRUE(setReadOnly(dir.path() + "/R.TXT"));
  ASSERT_TRUE(isReadOnly(dir.file("r.txt"), &readOnly));
  EXPECT_TRUE(readOnly);

  File f;
  // With the read-only mark, a read-write open, a whole-file write and a delete are all refused,
  // and the content stays "keep".
  EXPECT_EQ(File::open(dir.file("r.txt"), Access::kReadWrite, Share::kReadWrite,
                       Disposition::kOpenExisting, &f)
                .code(),
            StatusCode::kAccessDenied);
  EXPECT_EQ(writeWholeFile(dir.file("r.txt"), "x").code(), StatusCode::kAccessDenied);
  EXPECT_EQ(deleteFile(dir.file("r.txt")).code(), StatusCode::kAccessDenied);
  EXPECT_EQ(dir.read("r.txt"), "keep");

  // Clearing the attributes lifts the mark, after which the delete works, again through another
  // case.
  ASSERT_TRUE(clearAttributes(dir.file("r.txt")));
  EXPECT_TRUE(deleteFile(dir.file("R.txt")));
  EXPECT_FALSE(dir.exists("r.txt"));
  // Deleting a file that is already gone reports kNotFound.
  EXPECT_EQ(deleteFile(dir.file("r.txt")).code(), StatusCode::kNotFound);
}

TEST(File, LastWriteTimeRoundTrips) {
  TempFolder dir;
  dir.write("t.txt", "");
  // The time is set through one case and read through another.
  ASSERT_TRUE(setLastWriteTime(dir.path() + "/T.TXT", 1704265509));
  std::time_t when = 0;
  ASSERT_TRUE(lastWriteTime(dir.file("t.txt"), &when));
  EXPECT_EQ(when, 1704265509);
  std::vector<FindEntry> found;
  // A path with no wildcard lists just that file, with the same modification time.
  ASSERT_TRUE(findFiles(dir.file("t.txt"), &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].lastWrite, 1704265509);
}

TEST(File, ShortNamesAreUniqueAndResolveBack) {
  TempFolder dir;
  dir.write("LongFileName.txt", "one");
  dir.write("Long File Number2.txt", "two");
  // A real file already has the first alias, so generated aliases for this stem must skip number
  // 1.
  dir.write("LONGFI~1.TXT", "real short name");
  dir.write("page.html", "html");
  dir.write("SHORT.TXT", "short");

  // The real 8.3 file keeps its name; the long names take the next numbers
  // in the order of their names.
  EXPECT_EQ(shortPath(dir.file("Long File Number2.txt")), dir.file("LONGFI~2.TXT"));
  // Compared without case, "Long File Number2.txt" sorts before "LongFileName.txt" because the
  // space comes before 'F'. The former takes ~2 and this one ~3. The caller's backslash and folder
  // spelling are kept in the result.
  EXPECT_EQ(shortPath(dir.path() + "\\longfilename.TXT"), dir.path() + "\\LONGFI~3.TXT");
  // The extension is cut to three letters. No other "PAGE" stem exists, so number 1 is free.
  EXPECT_EQ(shortPath(dir.file("page.html")), dir.file("PAGE~1.HTM"));
  // A name already in 8.3 form comes back unchanged.
  EXPECT_EQ(shortPath(dir.file("SHORT.TXT")), dir.file("SHORT.TXT"));

  // An alias that matches no file comes back as given.
  EXPECT_EQ(resolvePath(dir.file("LONGNA~1.TXT")), dir.file("LONGNA~1.TXT"));  // no such alias
  // A lower-case alias resolves to the long name on disk.
  EXPECT_EQ(resolvePath(dir.file("longfi~3.txt")), dir.file("LongFileName.txt"));
  // A real file spelled like an alias resolves to itself, not to any long name.
  EXPECT_EQ(resolvePath(dir.file("LONGFI~1.TXT")), dir.file("LONGFI~1.TXT"));
  std::string text;
  ASSERT_TRUE(readWholeFile(dir.file("LONGFI~2.TXT"), &text));
  EXPECT_EQ(text, "two");
  ASSERT_TRUE(readWholeFile(dir.file("PAGE~1.HTM"), &text));
  EXPECT_EQ(text, "html");

  std::vector<FindEntry> found;
  // Searching by the alias reports the file under its long name.
  ASSERT_TRUE(findFiles(dir.file("LONGFI~3.TXT"), &found));
  EXPECT_EQ(namesOf(found), std::vector<std::string>{"LongFileName.txt"});
}

TEST(File, OverlongAndMalformedPathsAreRefused) {
  TempFolder dir;
  // The folder prefix makes this longer than kMaxNativePath, whatever the temp folder is.
  std::string longPath = dir.path() + "/" + std::string(kMaxNativePath, 'x');
  std::string longName = dir.path() + "/" + std::string(300, 'n');  // one name above NAME_MAX
  // The embedded NUL byte is part of the string's length, so the path reaches the layer whole.
  std::string withNul = dir.file("a") + std::string(1, '\0') + "b";
  for (const std::string& path : {longPath, longName}) {
    File f;
    EXPECT_EQ(
        File::open(path, Access::kReadWrite, Share::kReadWrite, Disposition::kCreateAlways, &f)
            .code(),
        StatusCode::kTooLong);
  }
  std::vector<FindEntry> found;
  EXPECT_EQ(findFiles(longPath + "/*.*", &found).code(), StatusCode::kTooLong);
  EXPECT_EQ(moveFile(dir.file("a"), longPath).code(), StatusCode::kTooLong);
  EXPECT_EQ(createFolders(longPath).code(), StatusCode::kTooLong);
  // An overlong path makes fileExists answer false rather than report an error.
  EXPECT_FALSE(fileExists(longPath));
  EXPECT_EQ(writeWholeFile(withNul, "x").code(), StatusCode::kInvalid);
  EXPECT_EQ(writeWholeFile("", "x").code(), StatusCode::kInvalid);
  // None of the refused calls created "a".
  EXPECT_FALSE(dir.exists("a"));
}

// Buffered positioned reads give the bytes readAt gives, at the window's
// edges and the end of the file, and see the handle's own writes, size
// changes and a reopened file.
TEST(File, BufferedReadsMatchPlainReads) {
  TempFolder dir;
  std::string data(20000, ' ');
  // Byte i is 'a' plus (i*7)%26; for example, bytes 0, 1 and 2 are 'a', 'h' and 'o'. Because 7 and
  // 26 share no factor, a read taken from the wrong offset shows the wrong letters.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i * 7 % 26);
  dir.write("b.bin", data);
  File f;
  ASSERT_TRUE(File::open(dir.file("b.bin"), Access::kReadWrite, Share::kReadWrite,
                         Disposition::kOpenExisting, &f));
  // Uses a window of 8192 bytes. Reads that run past the end report fewer bytes, so the result is
  // cut to what was read.
  auto buffered = [&f](std::int64_t at, std::size_t size) {
    std::string out(size, '?');
    std::size_t done = 0;
    EXPECT_TRUE(f.readAtBuffered(at, out.data(), size, &done, 8192));
    return out.substr(0, done);
  };
  // The ranges cross the offset 8192 (8180 to 8209), end exactly on it (8190 to 8191), overrun the
  // end (19990 yields 10 bytes), start at and beyond the end, span several windows, and return to
  // the start last.
  const std::pair<std::int64_t, std::size_t> ranges[] = {
      {0, 10}, {8180, 30}, {4096, 100}, {8190, 2}, {19990, 40}, {20000, 5}, {30000, 5},
      {100, 5000}, {12, 3}};
  for (const auto& [at, size] : ranges) {
    const std::string want =
        at >= 20000 ? "" : data.substr(static_cast<std::size_t>(at), size);
    EXPECT_EQ(buffered(at, size), want) << at;
  }
  // Bytes 12 to 14 were just read through the buffer. The next read must show "XYZ" rather than
  // the old bytes.
  ASSERT_TRUE(f.writeAt(12, "XYZ", 3));
  EXPECT_EQ(buffered(10, 6), data.substr(10, 2) + "XYZ" + data.substr(15, 1));
  ASSERT_TRUE(f.resize(14));
  // After shrinking to 14 bytes, the read from offset 10 gets only 4.
  EXPECT_EQ(buffered(10, 6), data.substr(10, 2) + "XY");
  ASSERT_TRUE(f.close());
  // The file is rewritten by other means while closed, and the same File object is opened again.
  // The old buffer contents must not survive.
  dir.write("b.bin", "fresh content");
  ASSERT_TRUE(File::open(dir.file("b.bin"), Access::kRead, Share::kReadWrite,
                         Disposition::kOpenExisting, &f));
  EXPECT_EQ(buffered(0, 5), "fresh");
  std::size_t done = 0;
  char c = 0;
  // A negative offset fails. This call omits the window size and so uses the default.
  EXPECT_FALSE(f.readAtBuffered(-1, &c, 1, &done));
}

TEST(File, SequentialAndPositionedAccess) {
  TempFolder dir;
  File f;
  ASSERT_TRUE(File::open(dir.file("io.bin"), Access::kReadWrite, Share::kExclusive,
                         Disposition::kCreateNew, &f));
  ASSERT_TRUE(f.write("0123456789", 10));
  std::int64_t position = -1;
  // 4 back from the end of 10 bytes is position 6.
  ASSERT_TRUE(f.seek(-4, SeekFrom::kEnd, &position));
  EXPECT_EQ(position, 6);
  // Cutting at position 6 leaves "012345".
  ASSERT_TRUE(f.setEndOfFile());
  // Writing at offset 2 overwrites "23" without moving the end, giving "01AB45" of size 6.
  ASSERT_TRUE(f.writeAt(2, "AB", 2));
  std::int64_t size = 0;
  ASSERT_TRUE(f.size(&size));
  EXPECT_EQ(size, 6);
  char buffer[10];
  std::size_t done = 0;
  ASSERT_TRUE(f.readAt(4, buffer, sizeof buffer, &done));  // short read at the end
  // Asking for 10 bytes at offset 4 of a 6-byte file still succeeds and returns 2.
  EXPECT_EQ(std::string(buffer, done), "45");
  // Growing to 8 bytes appends zero bytes, as the two NULs in the final content show.
  ASSERT_TRUE(f.resize(8));
  ASSERT_TRUE(f.close());
  EXPECT_EQ(dir.read("io.bin"), std::string("01AB45\0\0", 8));

  File again;
  // kCreateNew refuses a name that exists in another case.
  EXPECT_EQ(File::open(dir.file("IO.BIN"), Access::kReadWrite, Share::kReadWrite,
                       Disposition::kCreateNew, &again)
                .code(),
            StatusCode::kExists);
  EXPECT_EQ(File::open(dir.file("none"), Access::kRead, Share::kReadWrite,
                       Disposition::kOpenExisting, &again)
                .code(),
            StatusCode::kNotFound);
  // Opening a folder as a file is refused with kAccessDenied.
  EXPECT_EQ(
      File::open(dir.path(), Access::kRead, Share::kReadWrite, Disposition::kOpenExisting, &again)
          .code(),
      StatusCode::kAccessDenied);
  ASSERT_TRUE(File::open(dir.file("io.bin"), Access::kRead, Share::kReadWrite,
                         Disposition::kOpenExisting, &again));
  // A handle opened only for reading refuses writes.
  EXPECT_EQ(again.write("x", 1).code(), StatusCode::kAccessDenied);
}

TEST(File, FoldersAreCreatedThroughExistingPrefixes) {
  TempFolder dir;
  dir.write("Data/keep.txt", "");
  // "DATA" is matched to the existing "Data", and the trailing backslash is allowed. Only "New"
  // and "Deeper" are created.
  ASSERT_TRUE(createFolders(dir.path() + "\\DATA\\New\\Deeper\\"));
  EXPECT_TRUE(dir.exists("Data/New/Deeper"));
  EXPECT_TRUE(createFolders(dir.path() + "/data/new"));  // existing is fine
  // createFolders accepts an existing chain, but createFolder refuses an existing folder.
  EXPECT_EQ(createFolder(dir.path() + "/data/NEW").code(), StatusCode::kExists);
  // A path that runs through a file is refused with kExists.
  EXPECT_EQ(createFolders(dir.path() + "/data/keep.txt/x").code(), StatusCode::kExists);
  EXPECT_FALSE(removeFolder(dir.path() + "/data/new"));  // not empty
  // The deepest folder is empty, so it can be removed.
  EXPECT_TRUE(removeFolder(dir.path() + "/data/new/deeper"));
  EXPECT_TRUE(syncFolder(dir.path() + "/data"));
  // deleteFile refuses a folder.
  EXPECT_EQ(deleteFile(dir.path() + "/data/new").code(), StatusCode::kAccessDenied);
}

}  // namespace
}  // namespace morv::platform
