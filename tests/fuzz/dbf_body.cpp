// Fuzz body of the dBASE engine: the fuzz input holds a table, its memo file,
// an index file and seek keys, cut at kPartMarker.  The table is opened read
// only; every row is read column by column in record order and in the order
// of every tag, the keys are sought and the index is verified.  Nothing here
// may read outside a file, loop, or take memory the files do not account for.
#include "tests/fuzz/fuzz_bodies.h"

#include <string>

#include "engine/store/dbf/dbf_engine.h"
#include "tests/fuzz/fuzz_support.h"

namespace morv::fuzz::dbf {
namespace {

using morv::dbf::DbfEngine;
using morv::dbf::DbfSettings;
using morv::dbf::kNoTag;
using morv::dbf::TagHandle;

// Reads every column of the current row; rows past the count end the walk.
void readRow(DbfEngine& db, std::string* value) {
  for (int f = 1; f <= db.fieldCount(); ++f) (void)db.readField(f, value);  // a damaged memo reads as an error
}

void walk(DbfEngine& db, std::string* value) {
  if (!db.top().isOk()) return;
  // Each skip moves to another row; more steps than rows is a loop.
  for (std::uint64_t steps = 0; !db.eof(); ++steps) {
    if (steps > std::uint64_t{db.recordCount()} + 1) {
      std::fprintf(stderr, "walk does not end: %llu steps over %u rows\n",
                   static_cast<unsigned long long>(steps), db.recordCount());
      std::abort();
    }
    readRow(db, value);
    if (!db.skip(1).isOk()) break;
  }
  (void)db.bottom();  // an empty order has no last row
  (void)db.skip(-1);  // nor a row before it
}

}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = splitParts(bytes, kPartMarker, 4);
  const std::string table = scratchPath("FZ.dbf");
  const std::string memo = scratchPath("FZ.dbt");
  const std::string index = scratchPath("FZ.mdx");
  const std::string journal = scratchPath("FZ.dbj");
  writeScratch(table, parts[0]);
  if (parts.size() > 1) writeScratch(memo, parts[1]); else removeScratch(memo);
  if (parts.size() > 2) writeScratch(index, parts[2]); else removeScratch(index);
  removeScratch(journal);

  DbfSettings settings;
  settings.syncWrites = false;
  DbfEngine db(settings);
  std::string value;
  if (db.openTable(table, /*readOnly=*/true).isOk()) {
    (void)db.recordCount();
    for (int f = 0; f <= db.fieldCount() + 1; ++f) (void)db.field(f);
    walk(db, &value);
    (void)db.go(0);                       // row 0 does not exist
    (void)db.go(db.recordCount() + 1);    // nor one past the end
    int file = -1;
    if (parts.size() > 2 && db.openIndex(index, &file).isOk()) {
      int tags = 0;
      for (TagHandle tag = db.firstTag(); tag != kNoTag && tags < 64; tag = db.nextTag(tag), ++tags) {
        (void)db.tagName(tag);
        if (!db.selectTag(tag).isOk()) continue;
        walk(db, &value);
        if (parts.size() > 3) {
          for (std::string_view key : splitParts(parts[3], "\n", 16)) {
            if (db.seek(key).isOk()) readRow(db, &value);
          }
        }
      }
      (void)db.selectTag(kNoTag);  // back to record order
      (void)db.verifyIndex(file);  // a damaged index is a finding of the verify, not of the fuzz
      (void)db.closeIndex(file);
    }
    (void)db.closeTable();
  }
  return 0;
}

}  // namespace morv::fuzz::dbf
