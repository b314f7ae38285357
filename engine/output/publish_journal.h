// The publishing journal: a small write-ahead log per engine instance,
// beside the mapping, that records for each input what has been made
// durable on its way out, so that a restarted engine finishes what a
// killed one began instead of converting the input again.
//
// One record a line, each closed by a CRC-32 of its text:
//
//   MORVJ 1 <mapping>                      header (the mapping that owns it)
//   B <seq> <input identity> <row mark> <flags> <input> <in-progress> <final>
//                                          output complete and synced under
//                                          its in-progress name; nothing of
//                                          it published or committed yet
//   C <seq>                                the row commit is done
//   D <seq>                                the input is done with
//
// An entry (B without D) is open.  The journal is cut back to its header
// whenever no entry is open and it has grown past kJournalCompactBytes, so
// it stays small.  Records whose CRC does not match are reported and
// ignored; the file holding them is set aside (never deleted) and a fresh
// journal started.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/log.h"
#include "platform/file.h"

namespace morv {

inline constexpr std::string_view kJournalExtension = "MJ!";
inline constexpr std::int64_t kJournalCompactBytes = 64 * 1024;
// Longest journal this engine reads; a longer one is set aside.
inline constexpr std::int64_t kJournalReadLimit = 4 * 1024 * 1024;

// What identifies an input file beyond its name: a new file that reuses an
// old name is another inode, or was written at another time (nanoseconds),
// or has another size.  (Not the change time: a power loss that undoes the
// input's deletion brings the file back with the times it was written with,
// but the rename or link counts on the way may leave another change time.)
struct InputIdentity {
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0;
  std::int64_t writeSeconds = 0;
  long writeNanos = 0;
  bool operator==(const InputIdentity&) const = default;
};

// False when the file cannot be asked.
bool identifyInput(std::string_view path, InputIdentity* out);

struct JournalEntry {
  std::uint64_t seq = 0;
  InputIdentity identity;
  // The row the commit writes and the digest of its image; row 0: the
  // input commits no row.
  long row = 0;
  std::uint64_t digest = 0;
  bool disposeInput = true;   // the input is deleted once its output is out
  bool dontOverwrite = false; // an existing final name keeps its file
  std::string inputPath, progressPath, finalPath;
  bool committed = false;     // a C record was read
};

class PublishJournal {
 public:
  PublishJournal() = default;
  PublishJournal(const PublishJournal&) = delete;
  PublishJournal& operator=(const PublishJournal&) = delete;

  // The journal of a mapping and engine instance (the /B suffix).
  static std::string pathFor(std::string_view mappingPath, std::string_view instanceSuffix);

  // Opens the journal at `path` for `owner` (the mapping path), creating
  // it when missing.  `*open` receives the entries a previous run left
  // open.  A journal of another owner, one too large to read, or one with
  // damaged records is renamed aside (logged) after its sound records were
  // read.  False when the journal cannot be written: the engine then
  // publishes without it (logged by the caller).
  bool open(std::string_view path, std::string_view owner, const EngineLog& log,
            std::vector<JournalEntry>* openEntries);
  bool isOpen() const { return file_.isOpen(); }
  void close();

  // Appends the B record of `entry` (its seq is assigned here) and, with
  // `sync`, makes it durable.  False when it could not be written.
  bool begin(JournalEntry* entry, bool sync);
  bool committed(std::uint64_t seq);
  // The entry is closed; the journal is cut back when nothing is open and
  // it has grown large.
  bool done(std::uint64_t seq);
  // Makes every record written so far durable.
  bool sync();

  std::size_t openCount() const { return openSeqs_.size(); }
  const std::string& path() const { return path_; }

 private:
  bool append(const std::string& record);
  bool writeHeader();
  // Replaces the journal by a fresh one holding `entries`, in one step.
  bool rewrite(const std::vector<JournalEntry>& entries) const;

  std::string path_, owner_;
  platform::File file_;
  std::int64_t end_ = 0;
  std::int64_t headerEnd_ = 0;
  std::uint64_t nextSeq_ = 1;
  std::vector<std::uint64_t> openSeqs_;
};

// One record line as it is written (with its CRC and line break), and its
// parse; exposed for the tests.
std::string journalRecordLine(std::string_view body);
// False when the line is not a sound record; `*body` is its text without
// the CRC.
bool parseJournalRecordLine(std::string_view line, std::string* body);

}  // namespace morv
