// End-to-end test support: a temporary engine installation and the programs
// run inside it.
#include "tests/support/engine_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/base/log.h"
#include "mapping/mapping_text.h"
#include "platform/clock.h"
#include "platform/path.h"

namespace morv::test {

namespace {

namespace fs = std::filesystem;

// Empty both when the file cannot be opened and when it is empty.
std::string readNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Polling interval shared by wait() and waitForOutput().
void sleepBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

}  // namespace

// ---------------------------------------------------------------------------
// ChildProcess

ChildProcess::~ChildProcess() {
  // Only a child that was started and not yet reaped is killed, so a pid already collected is
  // never signalled.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// argv points into `all`, which lives until execv in the child; argv[0] is the program path and
// the list ends with a null pointer.
bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& outPath, const std::string& errPath) {
  outPath_ = outPath;
  errPath_ = errPath;
  std::vector<std::string> all;
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return false;
  // In the child, stdout and stderr go to truncated files and stdin to /dev/null; a failed open
  // keeps the inherited descriptor. If execv fails, _exit(127) ends the child without running the
  // parent's exit handlers, so start() still returns true and the failure shows as exit code 127.
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    if (out >= 0) ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    if (in >= 0) ::dup2(in, 0);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  pid_ = pid;
  ended_ = false;
  exitCode_ = -1;
  return true;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || ended_) return false;
  int status = 0;
  // WNOHANG makes this a non-blocking check. Once reaped, ended_ stops further waitpid calls, and
  // a child ended by a signal keeps exit code -1.
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    ended_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

// Polls every 10 ms; a child never started counts as ended at once.
bool ChildProcess::wait(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    sleepBriefly();
  }
  return true;
}

void ChildProcess::terminate(int timeoutMs) {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  // SIGKILL is sent only when SIGTERM did not end the child in time; the second wait reaps it.
  if (wait(timeoutMs)) return;
  ::kill(pid_, SIGKILL);
  wait(timeoutMs);
}

std::string ChildProcess::output() const { return readNative(outPath_); }
std::string ChildProcess::errors() const { return readNative(errPath_); }

// The whole output file is read again on each poll. After the child ends, the file is checked once
// more, so text written just before exit is still found.
bool ChildProcess::waitForOutput(std::string_view text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (output().find(text) != std::string::npos) return true;
    if (!running()) return output().find(text) != std::string::npos;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    sleepBriefly();
  }
}

// ---------------------------------------------------------------------------
// EngineFixture

EngineFixture::EngineFixture() {
  home_ = temp_.file("home");
  runtime_ = temp_.file("runtime");
  driveC_ = temp_.file("c");
  std::error_code ec;
  for (const std::string& f : {home_, runtime_, driveC_}) fs::create_directories(f, ec);
  ::chmod(runtime_.c_str(), 0700);
  const std::pair<const char*, std::string> values[] = {
      {"MORV_HOME", home_}, {"MORV_RUNTIME", runtime_}, {"MORV_DRIVE_C", driveC_}};
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name);
    // A null entry records that the variable was unset, so that the destructor can unset it again
    // instead of setting it to an empty value.
    savedEnv_.emplace_back(name, old != nullptr ? std::make_unique<std::string>(old) : nullptr);
    ::setenv(name, value.c_str(), 1);
  }
}

EngineFixture::~EngineFixture() {
  for (const auto& [name, value] : savedEnv_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

std::string EngineFixture::native(std::string_view windowsPath) const {
  std::string_view rest = windowsPath;
  if (rest.size() >= 2 && rest[1] == ':') {
    // A drive other than C fails the test, but the path is still mapped onto drive C.
    EXPECT_TRUE(rest[0] == 'C' || rest[0] == 'c') << "only drive C: is mapped: " << windowsPath;
    rest.remove_prefix(2);
  }
  std::string out = driveC_;
  // A '/' is added only when the rest does not already start with a separator, and an empty rest
  // gives driveC_ itself. For example, if '\\' is a separator, "C:\IN\A.TXT" becomes driveC_ +
  // "/IN/A.TXT".
  if (!rest.empty() && !platform::isSeparator(rest.front())) out += '/';
  for (char c : rest) out += platform::isSeparator(c) ? '/' : c;
  return out;
}

void EngineFixture::write(std::string_view windowsPath, std::string_view data) const {
  fs::path target(native(windowsPath));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing first and then testing the stream catches failures of both the write and the flush.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << target;
}

std::string EngineFixture::read(std::string_view windowsPath) const {
  return readNative(native(windowsPath));
}

bool EngineFixture::exists(std::string_view windowsPath) const {
  std::error_code ec;
  // symlink_status counts a dangling link as existing; any error gives false.
  return fs::exists(fs::symlink_status(native(windowsPath), ec));
}

std::vector<std::string> EngineFixture::list(std::string_view windowsFolder) const {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder sets ec, so the loop never runs and the list is empty; names are sorted
  // because directory order is unspecified.
  for (auto it = fs::directory_iterator(native(windowsFolder), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> EngineFixture::files(std::string_view windowsFolder) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(native(windowsFolder), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    // Entries whose type cannot be read are skipped.
    if (it->is_regular_file(e2)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void EngineFixture::setAge(std::string_view windowsPath, int secondsAgo) const {
  struct timespec times[2];
  // Access and modification times are both set, to whole seconds.
  times[0].tv_sec = std::time(nullptr) - secondsAgo;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, native(windowsPath).c_str(), times, 0) != 0) {
    ADD_FAILURE() << "cannot set the time of " << windowsPath;
  }
}

bool EngineFixture::buildMapping(std::string_view text, std::string_view windowsPath) const {
  std::error_code ec;
  fs::create_directories(fs::path(native(windowsPath)).parent_path(), ec);
  MappingDiagnostics diag;
  bool ok = buildMappingFromText(text, windowsPath, &diag);
  if (!ok) ADD_FAILURE() << "mapping text rejected:\n" << diag.text();
  return ok;
}

std::string EngineFixture::program(std::string_view name) {
  std::string path = MORV_BINARY_DIR;
  path += '/';
  path += name;
  return path;
}

ProcessResult EngineFixture::runMorv(const std::vector<std::string>& args, int timeoutMs) const {
  ProcessResult result;
  std::unique_ptr<ChildProcess> child = start("morv", args, "morv");
  // A program that could not be started leaves exitCode -1 and timedOut false.
  if (!child) return result;
  if (!child->wait(timeoutMs)) {
    result.timedOut = true;
    child->terminate(1000);
    ADD_FAILURE() << "morv did not end within " << timeoutMs << " ms";
  }
  // After a kill on timeout, the exit code is -1.
  result.exitCode = child->exitCode();
  result.out = child->output();
  result.err = child->errors();
  return result;
}

std::unique_ptr<ChildProcess> EngineFixture::start(std::string_view name,
                                                   const std::vector<std::string>& args,
                                                   std::string_view tag) const {
  auto child = std::make_unique<ChildProcess>();
  // The counter is shared by all tags, so each start gets its own pair of files, "<tag>.<n>.out"
  // and "<tag>.<n>.err".
  std::string base = temp_.file(std::string(tag) + "." + std::to_string(++starts_));
  if (!child->start(program(name), args, base + ".out", base + ".err")) {
    ADD_FAILURE() << "cannot start " << name;
    return nullptr;
  }
  return child;
}

std::unique_ptr<ChildProcess> EngineFixture::startWindow(std::string_view windowName) const {
  std::unique_ptr<ChildProcess> child = start("morvwin", {std::string(windowName)}, "morvwin");
  if (!child) return nullptr;
  if (!child->waitForOutput("ready", 10000)) {
    ADD_FAILURE() << "morvwin " << windowName << " did not get ready: " << child->errors();
    // Returning null destroys the child, and its destructor kills and reaps it.
    return nullptr;
  }
  return child;
}

std::string EngineFixture::dayLogPath(std::time_t day) const {
  // Day 0 stands for now.
  if (day == 0) day = platform::calendarSeconds();
  return platform::resolvePath(morv::dayLogPath(home_ + "/", day));
}

std::string EngineFixture::dayLog(std::time_t day) const { return readNative(dayLogPath(day)); }

std::string EngineFixture::earlyLog() const { return readNative(home_ + "/MORV.log"); }

// Counts matches that do not overlap, so "aa" occurs once in "aaa"; an empty needle gives 0.
int countOccurrences(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace morv::test
