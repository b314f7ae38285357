// End-to-end test support: a temporary installation of the engine (engine
// folder, window runtime folder, drive C:) and helpers to build mappings from
// their text form, run the `morv` program with a timeout, start helper
// programs such as `morvwin`, and read the day log.
//
// The fixture points MORV_HOME, MORV_RUNTIME and MORV_DRIVE_C at folders of
// its own, in this process as well (so that Windows-style paths such as
// "C:\IN\A.TXT" resolve the same here and in the programs it starts); the
// previous values come back when it goes away.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_folder.h"

namespace morv::test {

// A program started in the background, its standard output and standard
// error written to files.  The destructor kills it (SIGKILL) when it still
// runs and reaps it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args`; output goes to `outPath` / `errPath`.
  // Returns false when the program could not be started.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::string& outPath, const std::string& errPath);

  // Waits up to `timeoutMs` for the program to end; true when it ended.
  bool wait(int timeoutMs);
  bool running();
  // Exit code once ended; -1 while running or when ended by a signal.
  int exitCode() const { return exitCode_; }
  // Sends SIGTERM and waits up to `timeoutMs`; SIGKILL after that.
  void terminate(int timeoutMs = 2000);

  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far
  // Waits until the standard output holds `text`; false on timeout or when
  // the program ended without writing it.
  bool waitForOutput(std::string_view text, int timeoutMs);

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  std::string outPath_;
  std::string errPath_;
};

struct ProcessResult {
  int exitCode = -1;      // -1 when ended by a signal or not started
  bool timedOut = false;  // killed after the timeout
  std::string out;
  std::string err;
};

class EngineFixture {
 public:
  EngineFixture();
  ~EngineFixture();
  EngineFixture(const EngineFixture&) = delete;
  EngineFixture& operator=(const EngineFixture&) = delete;

  const TempFolder& temp() const { return temp_; }
  // Native folders, without a trailing separator.
  const std::string& home() const { return home_; }
  const std::string& runtime() const { return runtime_; }
  const std::string& driveC() const { return driveC_; }

  // Native path of a Windows-style path on drive C: ("C:\IN\A.TXT"); a path
  // without a drive is taken relative to drive C:.
  std::string native(std::string_view windowsPath) const;
  // Writes a file (creating folders on the way); fails the test on error.
  void write(std::string_view windowsPath, std::string_view data) const;
  // Contents of a file; empty when it cannot be read.
  std::string read(std::string_view windowsPath) const;
  bool exists(std::string_view windowsPath) const;
  // Names in a folder (files and folders), sorted; empty when missing.
  std::vector<std::string> list(std::string_view windowsFolder) const;
  // Only the regular files of a folder, sorted.
  std::vector<std::string> files(std::string_view windowsFolder) const;
  // Sets a file's last-write time to `secondsAgo` seconds before now.
  void setAge(std::string_view windowsPath, int secondsAgo) const;

  // Builds a mapping from its text form at `windowsPath`.  Returns false
  // (and fails the test, with the diagnostics) when the text has errors.
  bool buildMapping(std::string_view text, std::string_view windowsPath) const;

  // Path of a program of the build folder (morv, morvwin, morvmap).
  static std::string program(std::string_view name);

  // Runs `morv` with `args` and waits up to `timeoutMs` (then kills it).
  ProcessResult runMorv(const std::vector<std::string>& args, int timeoutMs = 30000) const;
  // Starts a program of the build folder in the background; its output goes
  // to files named after `tag` in the temporary folder.
  std::unique_ptr<ChildProcess> start(std::string_view name, const std::vector<std::string>& args,
                                      std::string_view tag) const;
  // Starts `morvwin NAME` and waits until it reports "ready"; null (and a
  // test failure) when it does not.
  std::unique_ptr<ChildProcess> startWindow(std::string_view windowName) const;

  // The engine's day log of `day` (today by default); empty when missing.
  std::string dayLog(std::time_t day = 0) const;
  // Native path of that log.
  std::string dayLogPath(std::time_t day = 0) const;
  // The early log, engine folder + "MORV.log".
  std::string earlyLog() const;

 private:
  TempFolder temp_;
  std::string home_;
  std::string runtime_;
  std::string driveC_;
  std::vector<std::pair<std::string, std::unique_ptr<std::string>>> savedEnv_;
  mutable int starts_ = 0;
};

// Number of times `needle` occurs in `text`.
int countOccurrences(std::string_view text, std::string_view needle);

}  // namespace morv::test
