// The inputs of a pass and the order they are taken in: a plain directory
// search, the sorted listing (oldest first) or folder mode (the input folder
// and its subfolders), both of which go through the order file KRTORDER.o2n
// in the input folder.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run/pass_state.h"
#include "platform/file.h"

namespace morv {

// The order file and its records.
inline constexpr std::string_view kOrderFileName = "KRTORDER.o2n";
inline constexpr std::size_t kSortedRecordSize = 22;
inline constexpr std::size_t kSortedNameWidth = 14;
inline constexpr std::size_t kFolderRecordSize = 358;
inline constexpr std::size_t kFolderPathWidth = 256;
inline constexpr std::size_t kFolderSubWidth = 100;

// Builds the order file of the sorted listing (22-byte records, oldest
// first) or of folder mode (358-byte records) in `inputFolder` for the input
// path pattern `pattern`.  Returns the number of records.
int buildSortedOrderFile(std::string_view pattern, std::string_view inputFolder);
int buildFolderOrderFile(std::string_view pattern, std::string_view inputFolder);

enum class ListingKind { kNone, kDirectory, kSorted, kFolder };

struct Listing {
  ListingKind kind = ListingKind::kNone;
  std::vector<platform::FindEntry> entries;  // directory search
  std::size_t next = 0;                      // next entry or record
  std::size_t records = 0;                   // order file records
  platform::File orderFile;
  std::string orderPath;
};

// One taken input.
struct Taken {
  std::string path;
  std::string name;  // as listed (logged)
  std::time_t lastWrite = 0;
};

// Lists the inputs of the pass into `listing` (nothing for a message-queue
// input).
void listInputs(PassState& pass, Listing* listing);

// Takes the next input of the listing.  False when the listing is done.
bool takeNext(PassState& pass, Listing& listing, Taken* taken);

}  // namespace morv
