// HL7 to HL7 throughput of the real `morv` program against the file-system
// floor, and the memory of one large input split into records.
//
//   hl7_bench MORV [COUNT] [WORKDIR] [SPLIT_MB]
//
// 1. Writes COUNT synthetic ADT messages (about 30 mapped fields each, the
//    shipped examples/adt/ADT.txt mapping, no record store) into an input
//    folder, runs `MORV mapping /=COUNT` once over them (new output name per
//    input) and checks that every input became one output and was deleted.
// 2. The floor: for the same inputs, read each one, write an output of the
//    same size under a temporary name, rename it and delete the input; the
//    least a file-driven converter must do per input.
// 3. With SPLIT_MB above 0: one input of SPLIT_MB megabytes holding ADT
//    messages of about 100 KB each, split into records by "MSH|" and each
//    record converted; the peak resident memory of that run shows that
//    memory stays bounded whatever the input size.
//
// Prints inputs per second for the engine and the floor, their ratio, and
// the peak resident memory of each `morv` run (from wait4).  With the
// environment variable HL7_BENCH_PREPARE_ONLY set, only the inputs and the
// mapping are written and the command that runs the engine is printed (for
// profiling).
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

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One ADT message; `padding` bytes of NTE text make it larger.
std::string message(int i, std::size_t padding = 0) {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "MSH|^~\\&|HIS|GENHOSP|CARDIO|CATHLAB|20240310%04d||ADT^A01^ADT_A01|MSG%d|P|2.3\r"
                "EVN|A01|20240310%04d\r"
                "PID|1||%d^^^GENHOSP^MR||PATIENT%d^GIVEN^M||19600101|F|||%d MAIN ST^^SPRINGFIELD^IL^62701"
                "||(217)555-0100|||||ACC%d\r"
                "PV1|1|I|CCU^10^A||||7000^HOUSE^GREGORY||||||||||||V%d|||||||||||||||||||||||||"
                "202403100800\r",
                i % 10000, i, i % 10000, 400000 + i, i, i % 900, i, 50000 + i);
  std::string m = buf;
  if (padding > 0) m += "NTE|1||" + std::string(padding, 'x') + "\r";
  return m;
}

// The example mapping with the benchmark's folders (and extra settings).
std::string benchMapping(std::string text, const std::string& in, const std::string& out,
                         const std::string& extra) {
  auto replaceLine = [&](const std::string& key, const std::string& value) {
    const std::size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos) return;
    const std::size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, key + " = " + value);
  };
  replaceLine("input_path", in);
  replaceLine("output_path", out);
  const std::size_t inbound = text.find("[inbound]\n");
  if (inbound != std::string::npos) text.insert(inbound + 10, extra);
  return text;
}

double cpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct RunResult {
  double seconds = 0;
  double cpu = 0;  // user + system time of the run
  long peakRssKb = 0;
  int status = -1;
};

RunResult runMorv(const std::string& morv, const fs::path& work, const std::vector<std::string>& args) {
  std::vector<std::string> env = {"MORV_HOME=" + (work / "home").string() + "/",
                                  "MORV_DRIVE_C=" + (work / "c").string(),
                                  "MORV_RUNTIME=" + (work / "runtime").string()};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("MORV_", 0) != 0) env.push_back(v);
  }
  std::vector<char*> envp, argv;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {morv};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  RunResult r;
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, morv.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return r;
  rusage usage{};
  int status = 0;
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.peakRssKb = usage.ru_maxrss;
  r.cpu = cpuSeconds(usage);
  r.status = status;
  return r;
}

std::size_t countFiles(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

bool buildMapping(const std::string& text, const fs::path& path) {
  morv::MappingDiagnostics diag;
  if (!morv::buildMappingFromText(text, path.string(), &diag)) {
    std::fprintf(stderr, "mapping: %s\n", diag.text().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hl7_bench MORV [COUNT] [WORKDIR] [SPLIT_MB]\n");
    return 1;
  }
  const std::string morv = fs::absolute(argv[1]).string();
  const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
  const fs::path work = fs::absolute(argc > 3 ? fs::path(argv[3])
                                              : fs::temp_directory_path() / "morv_hl7_bench");
  const int splitMb = argc > 4 ? std::atoi(argv[4]) : 0;
  fs::remove_all(work);
  for (const char* d : {"home", "runtime", "c/BENCH/IN", "c/BENCH/OUT", "c/BENCH/MAP",
                        "c/SPLIT/IN", "c/SPLIT/OUT", "floor"}) {
    fs::create_directories(work / d);
  }
  const std::string example = readFile(fs::path(MORV_SOURCE_DIR) / "examples/adt/ADT.txt");

  // 1. The engine over COUNT inputs.
  if (!buildMapping(benchMapping(example, "C:\\BENCH\\IN\\*.HL7", "C:\\BENCH\\OUT\\*.HL7", ""),
                    work / "c/BENCH/MAP/ADT.MPR")) {
    return 1;
  }
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    const std::string m = message(i);
    bytes += m.size();
    const std::string name = "M" + std::to_string(i) + ".HL7";
    std::ofstream((work / "c/BENCH/IN" / name).string(), std::ios::binary) << m;
    std::ofstream((work / "floor" / name).string(), std::ios::binary) << m;
  }
  if (std::getenv("HL7_BENCH_PREPARE_ONLY") != nullptr) {
    // For profiling: leave the prepared folders and say how to run the engine.
    std::printf("MORV_HOME=%s/home/ MORV_DRIVE_C=%s/c MORV_RUNTIME=%s/runtime %s "
                "'C:\\BENCH\\MAP\\ADT.MPR' /=%d\n",
                work.c_str(), work.c_str(), work.c_str(), morv.c_str(), count);
    return 0;
  }
  const RunResult engine =
      runMorv(morv, work, {"C:\\BENCH\\MAP\\ADT.MPR", "/=" + std::to_string(count)});
  const std::size_t outputs = countFiles(work / "c/BENCH/OUT");
  const std::size_t left = countFiles(work / "c/BENCH/IN");

  // 2. The floor over the same inputs.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto t1 = Clock::now();
  for (int i = 0; i < count; ++i) {
    const fs::path in = work / "floor" / ("M" + std::to_string(i) + ".HL7");
    const std::string data = readFile(in);
    const fs::path tmp = work / "floor" / ("O" + std::to_string(i) + ".#MP");
    std::ofstream(tmp, std::ios::binary) << data;
    fs::rename(tmp, work / "floor" / ("O" + std::to_string(i) + ".OUT"));
    fs::remove(in);
  }
  const double floor = std::chrono::duration<double>(Clock::now() - t1).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const double floorCpu = cpuSeconds(after) - cpuSeconds(before);
  // The run loop pauses 4 ms before each input ("Minimum CPU Usage", which
  // the engine always turns on); the time apart from that pause is the work.
  const double pause = count * 0.004;

  std::printf("inputs: %d (%zu bytes); outputs: %zu; inputs left: %zu\n", count, bytes, outputs,
              left);
  std::printf("engine (morv): %.0f inputs/s (%.2f s, of which %.2f s the 4 ms pause per input; "
              "cpu %.2f s), peak RSS %ld KiB\n",
              count / engine.seconds, engine.seconds, pause, engine.cpu, engine.peakRssKb);
  std::printf("floor:         %.0f inputs/s (%.2f s, cpu %.2f s)\n", count / floor, floor, floorCpu);
  std::printf("ratio engine/floor: wall %.2f, wall without the pause %.2f, cpu %.2f\n",
              engine.seconds / floor, (engine.seconds - pause) / floor, engine.cpu / floorCpu);
  std::printf("engine per input: %.0f us wall without the pause, %.0f us cpu; floor %.0f us\n",
              (engine.seconds - pause) / count * 1e6, engine.cpu / count * 1e6,
              floor / count * 1e6);
  bool ok = engine.status == 0 && outputs == static_cast<std::size_t>(count) && left == 0;

  // 3. One large input split into records.
  if (splitMb > 0) {
    const std::string splitText =
        benchMapping(example, "C:\\SPLIT\\IN\\*.HL7", "C:\\SPLIT\\OUT\\*.HL7",
                     "input_is_multiple_records = yes\nsplit_by_separator = yes\n"
                     "record_separator = MSH|\nseparator_length = 4\n"
                     "include_record_separator = yes\n");
    if (!buildMapping(splitText, work / "c/SPLIT/ADT.MPR")) return 1;
    const std::size_t target = static_cast<std::size_t>(splitMb) * 1024 * 1024;
    std::size_t written = 0;
    int records = 0;
    {
      std::ofstream big((work / "c/SPLIT/IN/BIG.HL7").string(), std::ios::binary);
      while (written < target) {
        const std::string m = message(records++, 100 * 1024);
        big << m;
        written += m.size();
      }
    }
    const RunResult split = runMorv(morv, work, {"C:\\SPLIT\\ADT.MPR", "/=100000"});
    const std::size_t splitOutputs = countFiles(work / "c/SPLIT/OUT");
    std::printf("split input: %zu bytes, %d records -> %zu outputs in %.2f s, peak RSS %ld KiB\n",
                written, records, splitOutputs, split.seconds, split.peakRssKb);
    ok = ok && split.status == 0 && splitOutputs == static_cast<std::size_t>(records);
  }
  if (ok) fs::remove_all(work);
  return ok ? 0 : 2;
}
