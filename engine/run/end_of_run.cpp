// The end of a pass, and the files it leaves for the next: the marker of /K
// and the database's test file.
#include "engine/run/end_of_run.h"

#include "engine/run/disposition.h"
#include "engine/run/window_messages.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/window.h"

namespace morv {

namespace {

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

bool keepsDatabase(const PassState& pass) { return !pass.mapping.formatBlock.noDb(); }

// Group input goes back to the input folder.
void returnGroupInput(PassState& pass) {
  if (!pass.settings.groupInput || pass.run.lastInputPath.empty()) return;
  const std::string groupFolder = platform::folderOf(pass.run.lastInputPath);
  const std::string bare =
      groupFolder.substr(0, groupFolder.empty() ? 0 : groupFolder.size() - 1);
  if (bare.size() >= kGroupFolderName.size() &&
      platform::equalsIgnoreCase(bare.substr(bare.size() - kGroupFolderName.size()),
                                 kGroupFolderName)) {
    // Every input still in the group folder goes back; none is deleted
    // here.  A converted input was disposed of already, so what is left
    // is an input kept on purpose (a young one, one whose output could
    // not be written, one held by a keep flag) and must wait for the next
    // run.
    (void)returnGroupFiles(groupFolder, &pass.log);
  }
}

void removeOrderFile(Listing& listing) {
  if (listing.orderFile.isOpen()) (void)listing.orderFile.close();  // the order file was only read
  if (!listing.orderPath.empty()) (void)platform::deleteFile(listing.orderPath);
}

// The database: the attached report of a text-report outbound side, then
// closing it.
void closeDatabase(PassState& pass, const std::string& mappingPath) {
  if (!keepsDatabase(pass)) return;
  if (pass.mapping.formatBlock.inputLayout(InputSet::kSecondary) == kLayoutTextReport) {
    // the report stays in its folder for the next run
    (void)pass.store.attachReport(mappingPath, pass.mapping);
  }
  pass.store.close();
}

// The database's test file gets the time of this run.
void stampTestFile(const std::string& mappingPath) {
  std::string databasePath;
  // an unreadable mapping leaves the path empty: no test file is stamped
  (void)ReadRecordStorePath(mappingPath, &databasePath);
  const std::string testPath = testFilePathOf(databasePath);
  if (testPath.empty()) return;
  File test;
  if (File::open(testPath, Access::kReadWrite, Share::kExclusive, Disposition::kOpenAlways,
                 &test)
          .isOk()) {
    unsigned char bytes[4];
    storeLe32(bytes, static_cast<std::uint32_t>(platform::calendarSeconds()));
    (void)test.write(bytes, sizeof bytes);  // the test file only tells a manager that a run ended
    (void)test.close();
  }
}

// The database manager's windows learn that the database changed.
void noticeDatabaseManager() {
  if (!platform::findWindow(kDatabaseManagerWindow)) return;
  std::int64_t answer = 0;
  // no database manager running is the usual case
  (void)platform::sendMessage(kDatabaseManagerWindow,
                              platform::WindowMessage{kDatabaseManagerMessage, 0, 0}, &answer,
                              kManagerNoticeTimeoutMs);
  if (platform::findWindow(kDatabaseManagerWindow2)) {
    // no second database manager running is the usual case
    (void)platform::sendMessage(kDatabaseManagerWindow2,
                                platform::WindowMessage{kDatabaseManagerMessage, 0, 0}, &answer,
                                kManagerNoticeTimeoutMs);
  }
}

}  // namespace

std::string markerPathOf(std::string_view mappingPath) {
  return withExtension(mappingPath, kMarkerExtension);
}

std::time_t readMarker(std::string_view mappingPath) {
  std::string bytes;
  if (!platform::readWholeFile(markerPathOf(mappingPath), &bytes).isOk() || bytes.size() < 8) {
    return 0;
  }
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return static_cast<std::time_t>(static_cast<std::int64_t>(v));
}

bool writeMarker(std::string_view mappingPath, std::time_t when) {
  char bytes[8];
  auto v = static_cast<std::uint64_t>(static_cast<std::int64_t>(when));
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return platform::writeWholeFile(markerPathOf(mappingPath), std::string_view(bytes, 8)).isOk();
}

bool usableDatabasePath(std::string_view path) {
  if (path.empty()) return false;
  for (char c : path) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return false;
    }
  }
  // A drive letter, a root or a UNC path; a relative path would name a
  // place in whatever folder the engine was started from.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!drive && !platform::isSeparator(path[0])) return false;
  // The test file replaces the last three characters: they must lie in the
  // file name, so that the test file stays beside the database.
  return platform::fileNameOf(path).size() > kTestFileSuffix.size();
}

std::string testFilePathOf(std::string_view databasePath) {
  if (!usableDatabasePath(databasePath)) return std::string();
  return std::string(databasePath.substr(0, databasePath.size() - kTestFileSuffix.size())) +
         std::string(kTestFileSuffix);
}

void finishCombined(PassState& pass, const EngineHooks& hooks) {
  // The conversion itself starts a combined output when the loop could not
  // open one beforehand; it is finished all the same, so that what the
  // inputs wrote into it is published.
  if (!pass.run.combinedOpen && !pass.output.combinedInUse) return;
  // A combined output that cannot be published stays under its temporary
  // name (the finishing step logs it), and the next run publishes it.
  const int converted = pass.run.convertedCount - pass.run.combinedCountBase;
  if (hooks.finishCombined && hooks.finishCombined(pass) == 1 && !pass.output.outputPath.empty()) {
    pass.log.line(" OutFile: " + pass.output.outputPath + " <- " + std::to_string(converted) +
                  " input(s) combined");
  }
  pass.output.combinedInUse = false;
  pass.run.combinedOpen = false;
}

void endOfRun(PassState& pass, const EngineHooks& hooks, Listing& listing) {
  const std::string& mappingPath = pass.settings.mappingPath;
  // without a new marker the next run takes the same inputs again, none lost
  if (pass.settings.newerThanLastRun) (void)writeMarker(mappingPath, pass.settings.runStartTime);
  returnGroupInput(pass);
  removeOrderFile(listing);
  finishCombined(pass, hooks);
  closeDatabase(pass, mappingPath);
  if (pass.run.handledCount > 0) {
    stampTestFile(mappingPath);
    noticeDatabaseManager();
  }
  if (pass.settings.orderEntryMode) {
    platform::messageBox("Please wait for light on drive to go off\nand remove the diskette",
                         "ZeruVazad Ivavi", platform::Buttons::kOk, platform::Icon::kInformation,
                         platform::Answer::kOk);
  }
}

}  // namespace morv
