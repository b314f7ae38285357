// Fuzz body of the HL7 reader with field addressing: the fuzz bytes are one
// input file.  The scan locates the mapped elements; every located range must
// lie inside the input.  Then the segment-driven reading walks the lines and
// looks elements up in each, as the conversion run does.
#include "tests/fuzz/fuzz_bodies.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/input/input_reader.h"
#include "engine/rules/mapping_context.h"
#include "engine/run/pass_state.h"
#include "mapping/mapping_text.h"
#include "platform/file.h"
#include "tests/fuzz/fuzz_support.h"

namespace morv::fuzz::hl7 {
namespace {

// An HL7 mapping with elements at every depth, repeated segments and a key.
constexpr const char* kMapping = R"([mapping]
segments = MSH,PID,OBR,OBX,NTE,
segment_repeats = 1,1,2,20,5
[inbound]
input_path = C:\IN\*.HL7
input_layout = 0
[field MSH_9_2]
length = 10
[field MSH_10]
length = 20
roles = key
[field PID_3]
length = 20
[field PID_5_1]
length = 30
[field PID_5_2_2]
length = 30
[field PID23]
length = 20
[field OBR_4_1]
length = 40
[field OBX_5]
length = 60
[field 002_5]
length = 60
[field NTE_3]
length = 200
)";

const char* const kElements[] = {"MSH_1", "MSH_2", "MSH_9_2", "PID_3", "PID_5_2_2",
                                 "OBX_5", "002_5", "0035", "X_99_99_99", "PID_0"};

PassState& pass() {
  static PassState* p = [] {
    auto* made = new PassState();
    const std::string path = scratchPath("HL7FUZZ.MPR");
    MappingDiagnostics diag;
    if (!buildMappingFromText(kMapping, path, &diag)) {
      std::fprintf(stderr, "fuzz mapping does not build:\n%s", diag.text().c_str());
      std::abort();
    }
    made->log = EngineLog(scratchFolder());
    made->mapping.log = &made->log;
    (void)UnpackCompanions(path);          // a mapping without rule lists has none to unpack
    (void)LoadMappingHeader(made->mapping, path);  // the mapping names no record store
    if (BuildFieldTable(made->mapping) < 1) {
      std::fprintf(stderr, "fuzz mapping has no field table\n");
      std::abort();
    }
    // Segment-driven reading needs template entries; a mapping whose fields
    // carry no segment template gets the two the reader tests use.
    if (made->mapping.hl7TemplateIndex.empty()) {
      made->mapping.hl7TemplateIndex = {{10172, "PID"}, {10344, "OBX"}, {10516, "NTE"}};
    }
    return made;
  }();
  return *p;
}

}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A leading SOH puts the rest behind filler segments across the end of the
  // reader's first window (the next byte says how far before it).
  std::string filled;
  if (size >= 2 && data[0] == 0x01) {
    filled = behindFiller("NTE|1||filler^text~x&y\r", data[1], bytes.substr(2));
    bytes = filled;
    data = reinterpret_cast<const std::uint8_t*>(filled.data());
    size = filled.size();
  }
  PassState& p = pass();
  const ReaderContext ctx = readerContext(p);
  const std::string path = scratchPath("IN.HL7");
  writeScratch(path, bytes);

  if (LocateHl7Fields(ctx, path) == ReadOutcome::kRead) {
    for (const FieldTableEntry& e : p.mapping.fieldTable.entries()) {
      if (e.inputPosition < 0) continue;
      if (e.inputLength < 0 ||
          static_cast<std::uint64_t>(e.inputPosition) + static_cast<std::uint64_t>(e.inputLength) > size) {
        std::fprintf(stderr, "%s located at %d+%d outside %zu bytes\n", e.name.c_str(),
                     static_cast<int>(e.inputPosition), static_cast<int>(e.inputLength), size);
        std::abort();
      }
    }
  }

  platform::File in;
  if (!platform::File::open(path, platform::Access::kRead, platform::Share::kReadWrite,
                            platform::Disposition::kOpenExisting, &in)
           .isOk()) {
    std::fprintf(stderr, "fuzz input cannot be opened again\n");
    std::abort();
  }
  ResetSegmentRepeats(ctx);
  std::int64_t offset = 0;
  std::int64_t templateOffset = 0;
  std::string line;
  std::string value;
  for (std::size_t lines = 0; lines <= size; ++lines) {
    const std::int64_t before = offset;
    if (ReadSegmentLine(ctx, in, &offset, &line, &templateOffset) != 1) break;
    if (line.size() > kMaxSegmentLine || offset <= before) {
      std::fprintf(stderr, "segment line of %zu bytes, offset %lld after %lld\n", line.size(),
                   static_cast<long long>(offset), static_cast<long long>(before));
      std::abort();
    }
    for (const char* name : kElements) {
      (void)LookupHl7Element(ctx, line, name, &value);  // an element the line lacks is empty
      if (value.size() > line.size()) std::abort();
    }
  }
  return 0;
}

}  // namespace morv::fuzz::hl7
