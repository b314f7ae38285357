// Writes the seed inputs of the fuzz targets that take the engine's binary
// files: for dbf, tables made by the engine, each with its memo and index
// file and a few seek keys, joined with the part marker of the target; for
// loaders, the rule file, condition file and mapping of a built mapping.
// Usage: fuzz_seeds <dbf seed folder> <loaders seed folder>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <filesystem>

#include "engine/rules/mapping_context.h"
#include "engine/store/dbf/dbf_engine.h"
#include "mapping/mapping_text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Returns the whole file as bytes; a file that cannot be opened reads as empty, so a missing file
// gives an empty part.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the table and its index through the engine and appends the rows, then joins the table,
// memo and index files and the keys with the part marker, in the order the dbf body cuts them.
// Returns false at the first engine call that fails.
bool seed(const std::string& out, const std::string& name,
          const std::vector<morv::dbf::DbfFieldDef>& fields, const morv::dbf::IndexTagSpec& tag,
          const std::vector<std::vector<std::string>>& rows, const std::string& keys) {
  using morv::fuzz::scratchPath;
  const std::string table = scratchPath(name + ".dbf");
  morv::dbf::DbfSettings settings;
  settings.syncWrites = false;
  {
    // Scoped so the engine is destroyed before its files are read back.
    morv::dbf::DbfEngine db(settings);
    if (!db.createTable(table, fields).isOk()) return false;
    // The index is named without an extension; its file is read back below as name plus .mdx.
    if (!db.createIndex(scratchPath(name), tag).isOk()) return false;
    for (const std::vector<std::string>& row : rows) {
      if (!db.appendStart().isOk()) return false;
      for (std::size_t i = 0; i < row.size(); ++i) {
        // Cells go to fields by 1-based number, so a row must not hold more cells than there are
        // fields.
        const int n = static_cast<int>(i) + 1;
        const bool memo = fields[i].type == 'M';
        if (!(memo ? db.assignMemo(n, row[i]) : db.assignText(n, row[i])).isOk()) return false;
      }
      if (!db.append().isOk()) return false;
    }
    if (!db.closeTable().isOk()) return false;
  }
  const std::string marker(morv::fuzz::kPartMarker);
  const std::string bytes = readAll(table) + marker + readAll(scratchPath(name + ".dbt")) + marker +
                            readAll(scratchPath(name + ".mdx")) + marker + keys;
  std::ofstream(out + "/" + name, std::ios::binary) << bytes;
  return true;
}

constexpr const char* kRuleMapping = R"([inbound]
input_path = C:\IN\*.TXT
input_layout = 1
input_separator = =
[field NAME]
length = 40
label = Name
roles = key, write_out_in
rules in =
    READINUNTILCHAR=C(9)
    USEDICTIONARY=C:\DIC\NAMES.DIC
    FIELDHEADING=2
conditions in =
    NotEmpty
    [K]MUSTBE=A~??{?B
    GotoOffset=10
    SearchForInclude[1]=ID~??:{?NUMBER:
[field DOB]
length = 8
label = DOB
rules in =
    DATEFORMAT=YYYYMMDD
conditions in =
    SEG_PID
)";

// Builds the mapping in its own scratch folder and unpacks its companion files. It then writes
// three seeds, each led by the selector byte that the loaders body takes mod 7: 0 for the rule
// file, 1 for the condition file with a value after the marker, and 3 for the mapping's field
// table.
bool loaderSeeds(const std::string& out) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(morv::fuzz::scratchFolder()) / "map";
  fs::create_directories(dir);
  const std::string mapping = (dir / "MAP.MPR").string();
  morv::MappingDiagnostics diag;
  if (!morv::buildMappingFromText(kRuleMapping, mapping, &diag)) {
    std::fprintf(stderr, "%s", diag.text().c_str());
    return false;
  }
  if (morv::UnpackCompanions(mapping) < 1) return false;
  const std::string marker(morv::fuzz::kPartMarker);
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    // Upper-cased so the extension matches whatever case the files were written in.
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string bytes = readAll(e.path().string());
    if (ext == ".MPP") std::ofstream(out + "/rules.mpp", std::ios::binary) << '\0' << bytes;
    if (ext == ".CND") {
      std::ofstream(out + "/conditions.cnd", std::ios::binary) << '\1' << bytes << marker << "ID 12:NUMBER:77 AB";
    }
    if (ext == ".MPR") std::ofstream(out + "/fields.mpr", std::ios::binary) << '\3' << bytes;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds <dbf seed folder> <loaders seed folder>\n");
    return 2;
  }
  const std::string out = argv[1];
  // One memo spans 600 bytes and one is empty; the seek key 00000 is in no row.
  bool ok = seed(out, "patients", {{"PID", 'C', 10}, {"NAME", 'C', 20}, {"NOTE", 'M', 10}},
                 {"PID", "PID", "", false, false},
                 {{"12345", "DOE^JOHN", "first visit"}, {"67890", "ROE^JANE", std::string(600, 'n')},
                  {"11111", "POE^EDGAR", ""}},
                 "12345\n67890\n00000");
  // Rows a and A both give key A under UPPER(K); b is the only row whose GRP is not X.
  ok = seed(out, "results", {{"K", 'C', 4}, {"GRP", 'C', 3}, {"N", 'N', 6, 2}},
            {"KD", "UPPER(K)", "GRP = 'X' .AND. !DELETED()", false, true},
            {{"a", "X", "1.5"}, {"b", "Y", "22.25"}, {"c", "X", "-3"}, {"A", "X", "0"}},
            "A\nB\nzz") && ok;
  // The call comes before && ok, so every seed set is written even after an earlier failure.
  ok = loaderSeeds(argv[2]) && ok;
  return ok ? 0 : 1;
}
