// A mapping with an interface database in a temporary folder, for the
// record-store tests: builds the mapping from its text form, unpacks its
// rule file, loads the context, creates and opens the table, and adds rows
// the way the run loop does.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/run_settings.h"
#include "engine/rules/field_table.h"
#include "engine/rules/mapping_context.h"
#include "engine/store/record_store.h"
#include "mapping/mapping_text.h"
#include "tests/support/temp_folder.h"

namespace morv {
// Prints a record-store result by name in test messages.
inline void PrintTo(StoreResult r, std::ostream* os) { *os << resultName(r); }
}  // namespace morv

namespace morv::test {

class StoreFixture {
 public:
  // `fields` is the text form's field sections; "@DB@" in the text stands for
  // the table path dir/DB/PAT.DBF.
  explicit StoreFixture(const std::string& fields, const std::string& extra = "") {
    mappingPath = dir.file("MAP.MPR");
    tablePath = dir.file("DB/PAT.DBF");
    std::string text = "[mapping]\nstore_path = " + tablePath + "\n" + extra + "\n" + fields;
    MappingDiagnostics diag;
    built = buildMappingFromText(text, mappingPath, &diag);
    EXPECT_TRUE(built) << diag.text();
    UnpackCompanions(mappingPath);
    log = EngineLog(dir.path());
    settings.mappingPath = mappingPath;
    ctx.mappingPath = mappingPath;
    ctx.log = &log;
    LoadMappingHeader(ctx, mappingPath);
    BuildFieldTable(ctx);
    RegisterRecordStoreKeywords(ctx.keywords, store);
  }

  // Creates the table when missing and opens it.
  bool open() {
    if (RecordStore::checkTable(mappingPath, settings) == TableState::kMissing &&
        store.createTable(mappingPath, settings, log) != StoreResult::kOk) {
      return false;
    }
    return store.openTable(mappingPath, settings, log) == StoreResult::kOk &&
           store.loadKeyTable(mappingPath, ctx) == StoreResult::kOk;
  }

  // Looks the key values up (field name, value pairs) as the run loop does.
  LookupOutcome find(const std::vector<std::pair<std::string, std::string>>& keys,
                     int side = 0) {
    EXPECT_EQ(store.loadKeyTable(mappingPath, ctx), StoreResult::kOk);
    for (const auto& [name, value] : keys) store.keys().capture(name, value);
    return store.findRecord(ctx, "input.txt", side);
  }

  // Adds or updates the row of `keys`, writing `columns` (field number, text).
  LookupOutcome put(const std::vector<std::pair<std::string, std::string>>& keys,
                    const std::vector<std::pair<int, std::string>>& columns) {
    LookupOutcome o = find(keys);
    if (o == LookupOutcome::kNotFound) {
      EXPECT_EQ(store.startNewRow(), StoreResult::kOk);
    }
    for (const auto& [field, text] : columns) {
      EXPECT_EQ(store.writeFieldByNumber(field, text), StoreResult::kOk) << field;
    }
    // A table without TIMESTAMP keeps no stamp; the tests that need one check it.
    (void)store.stampTime();
    if (o == LookupOutcome::kNotFound) {
      EXPECT_EQ(store.commitNewRow(log), StoreResult::kOk);
    } else {
      EXPECT_EQ(store.noteUpdate(log), StoreResult::kOk);
    }
    EXPECT_EQ(store.flush(), StoreResult::kOk);
    store.endInput();
    return o;
  }

  std::string logText() const { return dir.exists("MORV.log") ? dir.read("MORV.log") : ""; }

  TempFolder dir;
  std::string mappingPath;
  std::string tablePath;
  bool built = false;
  RunSettings settings;
  EngineLog log;
  MappingContext ctx;
  RecordStore store;
};

// Lines of tests/store/dbf_read.py for `table`: "fields|NAME:T:W:D|...",
// then "live|NAME=value|..." and "deleted|...".
inline std::vector<std::string> readWithDbfread(const std::string& table) {
  std::string command = std::string("/usr/bin/python3 ") + MORV_SOURCE_DIR +
                        "/tests/store/dbf_read.py '" + table + "' 2>&1";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string line;
  int c;
  while ((c = fgetc(pipe)) != EOF) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(char(c));
    }
  }
  if (!line.empty()) lines.push_back(line);
  EXPECT_EQ(pclose(pipe), 0) << (lines.empty() ? "" : lines.back());
  return lines;
}

}  // namespace morv::test
