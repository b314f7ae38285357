// Durable hand-over of received messages into an input folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace morv::mllp {

// Writes each message under a temporary name in a work folder, syncs it,
// renames it into the input folder under its final name and syncs that
// folder: when store() returns success the message survives a crash or a
// power loss, and a reader of the input folder never sees a partial file.
//
// Final names are <prefix><stamp><extension>, the stamp being the UTC time
// of arrival to the microsecond (YYYYMMDDhhmmssffffff).  Each stamp is
// later than the previous one and than every stamp already in the folder,
// so names sort in arrival order, also across restarts and clock steps
// backwards.
class MessageStore {
 public:
  struct Settings {
    std::string folder;       // the input folder
    std::string workFolder;   // empty: <folder>/.morvrx
    std::string prefix = "MLLP";
    std::string extension = ".HL7";
  };

  // Creates the folders when missing, removes work files a crash left
  // behind (never acknowledged, so never owed to anyone) and reads the
  // latest stamp in the folder.  `*removed` receives the count removed.
  platform::Status open(const Settings& settings, int* removed = nullptr);

  // Stores one message; `*name` receives the final name (without folder).
  platform::Status store(std::string_view message, std::string* name);

  // The same in three steps, so that several messages share one sync of
  // the folder: write() puts a message under its work name and syncs it,
  // publish() renames it to its final name, syncFolder() makes the renames
  // durable.  A message is stored once all three succeeded for it.
  struct Pending {
    std::string workPath;
    std::string finalName;
  };
  platform::Status write(std::string_view message, Pending* pending);
  platform::Status publish(const Pending& pending);
  platform::Status syncFolder();

  // Next stamp (testing the ordering); advances the store's clock.
  std::string nextStamp();
  // Overrides the clock (microseconds since the epoch, UTC); for tests.
  void setClockForTest(std::int64_t (*clock)()) { clock_ = clock; }

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
  std::int64_t last_ = 0;  // latest stamp given, microseconds since the epoch
  std::int64_t (*clock_)() = nullptr;
};

// Formats microseconds since the epoch as YYYYMMDDhhmmssffffff (UTC) and
// back; parse is false when the text is not 20 digits of a valid time.
std::string formatStamp(std::int64_t micros);
bool parseStamp(std::string_view text, std::int64_t* micros);

}  // namespace morv::mllp
