// The run settings: the process-wide values that start-up takes from the
// command line and the mapping, read by the run loop, the disposition of
// inputs and the conversion run.  One structure, filled once at start-up
// and passed around; there is no hidden global copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace morv {

// Limits of the settings' texts.
inline constexpr std::size_t kMaxMappingPath = 249;
inline constexpr std::size_t kMaxPath = 250;
inline constexpr std::size_t kDriveSlotCount = 7;
inline constexpr std::size_t kMaxDriveValue = 77;

inline constexpr std::int32_t kDefaultMaxFilesPerRun = 200;

// Window class name of the engine, followed by the instance suffix.
inline constexpr std::string_view kEngineClassName = "ZQAMORV";

// Which side of the mapping this run works for.
enum class Side : int { kInbound = 0, kOutbound = 2 };

// Key modes, named after the switches that set them (0 is the default).
// 1 and 2 dispose of an outbound input whose key is not found, 3 sets it
// aside, 4 sets aside an inbound one as well.
inline constexpr int kKeyModeDefault = 0;
inline constexpr int kKeyModeE = 1;
inline constexpr int kKeyModeD = 2;
inline constexpr int kKeyModeR = 3;
inline constexpr int kKeyModeU = 4;

// Drive substitution slots chosen by the two letters after /M.
enum DriveSlot : int {
  kSlotInboundInput = 0,       // /MII=
  kSlotInboundOutput = 1,      // /MIO=
  kSlotDatabase = 2,           // /MD?=
  kSlotOutboundInput = 3,      // /MOI=
  kSlotOutboundOutput = 4,     // /MOO=
  kSlotInboundTemplates = 5,   // /MIT=
  kSlotOutboundTemplates = 6,  // /MOT=
};

// Output naming decided from the output path at start-up.
inline constexpr int kNamingNone = -1;      // no output written
inline constexpr int kNamingFixed = 0;      // one fixed output file
inline constexpr int kNamingExtension = 1;  // the extension varies per input
inline constexpr int kNamingName = 2;       // the name varies per input

struct RunSettings {
  // From the command line.
  std::string mappingPath;  // at most kMaxMappingPath characters
  std::int32_t maxFilesPerRun = kDefaultMaxFilesPerRun;
  std::int32_t fileAgeSeconds = 0;  // 0: no age test
  bool ageSkipsFile = false;        // off: a too-young file ends the run
  int keyMode = kKeyModeDefault;    // 0 to 4
  bool showWindow = false;
  bool sortByDate = false;
  bool groupInput = false;
  bool newerThanLastRun = false;
  bool orderEntryMode = false;
  std::string slashIText;   // the text given with /I (GETFROMSLASH_I), at most kMaxPath characters
  bool convertBeforeKey = false;
  bool keepSplitCopies = false;
  // One character when /B was given, empty otherwise.  Empty means "no /B":
  // a second engine then asks the running one to close.
  std::string instanceSuffix;
  std::string pclInputPath;                             // /PCL=, at most kMaxPath characters
  std::string pclOutputPath;                            // /O=, at most kMaxPath characters
  std::array<std::string, kDriveSlotCount> driveSlots;  // /M, each at most kMaxDriveValue

  // From the mapping and the machine, set by start-up.
  Side activeSide = Side::kInbound;
  int outputNaming = kNamingExtension;
  std::string engineFolder;      // with a trailing separator
  std::string outputPath;        // the active side's output path (replaces any /O= value)
  std::string inputFolder;       // the input path pattern up to its last separator
  char namingNameLast = '\0';    // last character of the output name
  char namingExtFirst = '\0';    // first character of the output extension
  bool appendOrders = false;     // order-entry mode appends to an existing output
  std::time_t runStartTime = 0;  // calendar seconds at hand-over to the run loop
};

// "ZQAMORV" followed by the instance suffix: the window class and instance name.
std::string windowClassName(const RunSettings& settings);

// Rewrites `*path` by drive substitution slot `slot` (kSlot...):
// a path beginning with two separators, an empty slot, a slot value longer
// than the path, or an unknown slot leave it alone; a path without a drive
// first gets the prefix "?:"; a value of two or more characters then
// replaces the whole path, a one-character value the drive letter.  A
// result longer than kMaxPath is not made: the path stays as it was.
void substituteDrive(const RunSettings& settings, int slot, std::string* path);

}  // namespace morv
