// Throughput side by side in one run: the real `morv` (HL7 to HL7, the
// shipped example mapping, no record store, output names from the extension
// counter) against two floor programs on the same inputs: the least any file
// engine must do (read the input, write the output under a temporary name,
// rename it, delete the input), without and with a sync of each output.
// The engine runs with the pause off (MORV_MIN_CPU_PAUSE_MS=0), once
// publishing each output on its own (MORV_GROUP_OUTPUTS=1) and once with
// group commit, and with the specified pause on.  Prints wall time per
// input of each and the ratios, and the engine's peak memory at a fifth of
// the inputs and at all of them.
//
// Usage: throughput_bench MORV [COUNT] [WORKDIR]     (default 5,000 inputs)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mapping/mapping_text.h"

// Provides the parent's environment, which runMorv copies into the child.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Four CR-terminated segments whose numbers come from i. For i = 12345: timestamp suffix 2345,
// control id MSG12345, patient id 412345, house number 645, visit V62345.
std::string message(int i) {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "MSH|^~\\&|HIS|GENHOSP|CARDIO|CATHLAB|20240310%04d||ADT^A01^ADT_A01|MSG%d|P|2.3\r"
                "EVN|A01|20240310%04d\r"
                "PID|1||%d^^^GENHOSP^MR||PATIENT%d^GIVEN^M||19600101|F|||%d MAIN ST^^SPRINGFIELD^IL^62701"
                "||(217)555-0100|||||ACC%d\r"
                "PV1|1|I|CCU^10^A||||7000^HOUSE^GREGORY||||||||||||V%d|||||||||||||||||||||||||"
                "202403100800\r",
                i % 10000, i, i % 10000, 400000 + i, i, i % 900, i, 50000 + i);
  return buf;
}

// Replaces the whole `input_path` and `output_path` lines. Only keys after a newline are matched,
// and a missing key leaves the text unchanged.
std::string benchMapping(std::string text) {
  auto replaceLine = [&](const std::string& key, const std::string& value) {
    const std::size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos) return;
    // On a last line without a newline, `end` is npos; the oversized count makes replace take the
    // rest of the text.
    const std::size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, key + " = " + value);
  };
  replaceLine("input_path", "C:\\IN\\*.HL7");
  replaceLine("output_path", "C:\\OUT\\ADT.*");
  return text;
}

// status stays -1 when spawning or waiting fails, and that makes the run count as failed.
struct RunResult {
  double seconds = 0;
  long peakRssKb = 0;
  int status = -1;
};

RunResult runMorv(const std::string& morv, const fs::path& work, int count,
                  const std::vector<std::string>& extraEnv) {
  // The three folder variables and the run's extra variables come first. Then every parent
  // variable except those starting with MORV_ is copied, so parent MORV_ settings cannot change a
  // run.
  std::vector<std::string> env = {"MORV_HOME=" + (work / "home").string() + "/",
                                  "MORV_DRIVE_C=" + (work / "c").string(),
                                  "MORV_RUNTIME=" + (work / "runtime").string()};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("MORV_", 0) != 0) env.push_back(v);
  }
  // These hold pointers into `env` and `all`, which must stay alive and unchanged until
  // posix_spawn returns.
  std::vector<char*> envp, argv;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {morv, "C:\\MAP\\ADT.MPR", "/=" + std::to_string(count)};
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunResult r;
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, morv.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return r;
  rusage usage{};
  int status = 0;
  // wait4 returns the child's exit status and resource use; ru_maxrss is its peak resident memory,
  // in kilobytes on Linux.
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.peakRssKb = usage.ru_maxrss;
  r.status = status;
  return r;
}

// Recreates the folder empty, then writes M0.HL7 through M{count-1}.HL7.
void fillInputs(const fs::path& folder, int count) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    std::ofstream((folder / ("M" + std::to_string(i) + ".HL7")).string(), std::ios::binary)
        << message(i);
  }
}

std::size_t countFiles(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// The floor: read, write under a temporary name (synced with `sync`),
// rename, delete the input.
double floorRun(const fs::path& in, const fs::path& out, int count, bool sync) {
  fs::remove_all(out);
  fs::create_directories(out);
  const auto t0 = Clock::now();
  // One read of up to 64 KiB takes each input whole, since each message is formatted into a
  // 1024-byte buffer.
  std::vector<char> buf(64 * 1024);
  for (int i = 0; i < count; ++i) {
    const std::string name = "M" + std::to_string(i);
    const std::string src = (in / (name + ".HL7")).string();
    const std::string tmp = (out / (name + ".#MP")).string();
    const std::string dst = (out / (name + ".OUT")).string();
    int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    // An input that cannot be opened is skipped and not counted.
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    int o = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (o < 0 || n < 0 || ::write(o, buf.data(), static_cast<std::size_t>(n)) != n) std::abort();
    // Only in syncing mode is the output forced to disk, before close and rename.
    if (sync) ::fsync(o);
    ::close(o);
    ::rename(tmp.c_str(), dst.c_str());
    ::unlink(src.c_str());
  }
  // Only the per-input loop is timed; clearing the folders is not.
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: throughput_bench MORV [COUNT] [WORKDIR]\n");
    return 1;
  }
  const std::string morv = fs::absolute(argv[1]).string();
  const int count = argc > 2 ? std::atoi(argv[2]) : 5000;
  const fs::path work = fs::absolute(argc > 3 ? fs::path(argv[3])
                                              : fs::temp_directory_path() / "morv_throughput_bench");
  fs::remove_all(work);
  // c/IN is not created here because fillInputs makes it before every engine run.
  for (const char* d : {"home", "runtime", "c/MAP", "c/OUT", "floor"}) fs::create_directories(work / d);
  morv::MappingDiagnostics diag;
  const std::string example = readFile(fs::path(MORV_SOURCE_DIR) / "examples/adt/ADT.txt");
  if (!morv::buildMappingFromText(benchMapping(example), (work / "c/MAP/ADT.MPR").string(), &diag)) {
    std::fprintf(stderr, "mapping: %s\n", diag.text().c_str());
    return 1;
  }
  bool ok = true;
  // Each call refills the inputs, empties the output folder, runs the engine over n inputs, and
  // marks the whole run failed unless the status is 0, exactly n outputs exist and no input is
  // left.
  auto engine = [&](const char* what, int n, std::vector<std::string> env) {
    fillInputs(work / "c/IN", n);
    fs::remove_all(work / "c/OUT");
    fs::create_directories(work / "c/OUT");
    const RunResult r = runMorv(morv, work, n, env);
    // Because of the minus one, the count equals n only when exactly one extra file sits beside
    // the outputs.
    const std::size_t outputs = countFiles(work / "c/OUT") - 1;  // the name counter
    const bool done = r.status == 0 && outputs == static_cast<std::size_t>(n) &&
                      countFiles(work / "c/IN") == 0;
    ok = ok && done;
    std::printf("%-40s %8.1f us/input  (%.2f s, peak RSS %ld KiB)%s\n", what, r.seconds / n * 1e6,
                r.seconds, r.peakRssKb, done ? "" : "  NOT ALL CONVERTED");
    return r;
  };
  // Floor runs always use the full count and have their own in and out folders under floor/.
  auto floor = [&](const char* what, bool sync) {
    fillInputs(work / "floor/in", count);
    const double s = floorRun(work / "floor/in", work / "floor/out", count, sync);
    std::printf("%-40s %8.1f us/input  (%.2f s)\n", what, s / count * 1e6, s);
    return s;
  };
  std::printf("%d inputs, HL7 to HL7, no record store\n", count);
  const double plain = floor("floor", false);
  const double synced = floor("floor, one sync per output", true);
  const RunResult single = engine("engine, pause off, each output alone", count,
                                  {"MORV_MIN_CPU_PAUSE_MS=0", "MORV_GROUP_OUTPUTS=1"});
  const RunResult grouped = engine("engine, pause off, group commit", count,
                                   {"MORV_MIN_CPU_PAUSE_MS=0"});
  // No extra variables are set, so the engine uses its default pause.
  const RunResult paused = engine("engine, pause on (4 ms), group commit", count, {});
  // A fifth of the inputs gives the smaller peak-memory figure that is compared with the full run
  // below.
  const RunResult small = engine("engine, pause off, group commit, 1/5", count / 5,
                                 {"MORV_MIN_CPU_PAUSE_MS=0"});
  // For 5,000 inputs: 0.004 s each gives 20 s, which is subtracted from the paused run in the last
  // ratio.
  const double pause = 0.004 * count;
  std::printf("ratios: each output alone / syncing floor %.2f; group commit / floor %.2f; "
              "group commit / syncing floor %.2f; (pause on - pause) / syncing floor %.2f\n",
              single.seconds / synced, grouped.seconds / plain, grouped.seconds / synced,
              (paused.seconds - pause) / synced);
  std::printf("memory: peak RSS %ld KiB at %d inputs, %ld KiB at %d\n", small.peakRssKb, count / 5,
              grouped.peakRssKb, count);
  // The work folder is removed only on success; otherwise it is kept and the exit code is 2.
  if (ok) fs::remove_all(work);
  return ok ? 0 : 2;
}
