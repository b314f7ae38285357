// HL7 to HL7 conversion throughput against the file-system floor.
//
//   hl7_bench [COUNT] [WORKDIR]
//
// Writes COUNT synthetic ADT messages (about 30 mapped fields each), then
// converts them in one pass the way the run loop does for each input (field
// table, HL7 pre-pass, conversion with in-progress name and publishing,
// input deleted), and times a baseline that only reads each input, writes
// an output of the same size under a temporary name, renames it and deletes
// the input.  Prints inputs per second for both, their ratio and the peak
// resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/input/input_reader.h"
#include "engine/output/convert.h"
#include "engine/rules/field_table.h"
#include "engine/rules/mapping_context.h"
#include "engine/run/pass_state.h"
#include "mapping/mapping_text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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

long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "morv_hl7_bench";
  fs::remove_all(work);
  fs::create_directories(work / "in");
  fs::create_directories(work / "out");
  fs::create_directories(work / "floor");
  const std::string mappingText = readFile(fs::path(MORV_SOURCE_DIR) / "examples/adt/ADT.txt");
  const std::string mappingPath = (work / "ADT.MPR").string();
  morv::MappingDiagnostics diag;
  if (!morv::buildMappingFromText(mappingText, mappingPath, &diag)) {
    std::fprintf(stderr, "mapping: %s\n", diag.text().c_str());
    return 1;
  }
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    const std::string m = message(i);
    bytes += m.size();
    std::ofstream((work / "in" / ("M" + std::to_string(i) + ".HL7")).string(), std::ios::binary) << m;
    std::ofstream((work / "floor" / ("M" + std::to_string(i) + ".HL7")).string(), std::ios::binary) << m;
  }

  morv::PassState pass;
  morv::UnpackCompanions(mappingPath);
  morv::LoadMappingHeader(pass.mapping, mappingPath);
  pass.settings.outputPath = (work / "out" / "ADT.HL7").string();
  pass.settings.outputNaming = morv::kNamingName;  // one new name per input
  pass.log = morv::EngineLog(work.string());

  const auto t0 = Clock::now();
  int converted = 0;
  for (int i = 0; i < count; ++i) {
    const std::string in = (work / "in" / ("M" + std::to_string(i) + ".HL7")).string();
    if (morv::BuildFieldTable(pass.mapping) < 1) return 1;
    if (morv::ReadInputLayout(pass, pass.mapping.inputLayout(), in) != 1) continue;
    if (morv::convertInput(pass, in, morv::ConvertRequest{}) == morv::kConvertDone &&
        !pass.output.outputPath.empty()) {
      ++converted;
      fs::remove(in);
    }
  }
  const double engine = std::chrono::duration<double>(Clock::now() - t0).count();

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

  std::printf("inputs: %d (%zu bytes), converted: %d\n", count, bytes, converted);
  std::printf("engine: %.0f inputs/s (%.2f s)\n", count / engine, engine);
  std::printf("floor:  %.0f inputs/s (%.2f s)\n", count / floor, floor);
  std::printf("ratio engine/floor time: %.2f\n", engine / floor);
  std::printf("peak resident memory: %ld KiB\n", peakRssKb());
  fs::remove_all(work);
  return converted == count ? 0 : 2;
}
