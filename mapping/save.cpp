// Saving a mapping through its .XYX work file.
#include "mapping/save.h"

#include <cstring>

#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/path.h"

namespace morv {
namespace {

using platform::startsWithIgnoreCase;

std::string withExtension(std::string_view path, std::string_view ext) {
  std::size_t start = platform::nameStart(path);
  std::size_t dot = path.rfind('.');
  std::string base(dot != std::string_view::npos && dot >= start ? path.substr(0, dot) : path);
  return base + "." + std::string(ext);
}

// The previous mapping while the new one is moved into place.
std::string backupPathOf(std::string_view mappingPath) { return withExtension(mappingPath, "XYO"); }

void clearHeader(MappingFile* m, std::size_t offset, std::size_t size) {
  std::memset(&m->header()[offset], 0, size);
}

// Writes `bytes` to `path` and flushes it to stable storage.
platform::Status writeDurably(std::string_view path, std::string_view bytes) {
  platform::File file;
  platform::Status st =
      platform::File::open(path, platform::Access::kReadWrite, platform::Share::kReadWrite,
                           platform::Disposition::kCreateAlways, &file);
  if (!st) return st;
  if (st = file.write(bytes.data(), bytes.size()); !st) return st;
  if (st = file.sync(); !st) return st;
  return file.close();
}

}  // namespace

std::string workFilePathOf(std::string_view mappingPath) {
  return withExtension(mappingPath, "XYX");
}

bool buildMappingBytes(const MappingFile& document, const std::vector<FieldSources>& sources,
                       std::string_view mappingPath, const SaveOptions& options, std::string* out,
                       MappingDiagnostics* diag) {
  out->clear();
  MappingFile m;
  m.header() = document.header();
  if (options.keepDialogAreaFromExisting && platform::fileExists(mappingPath)) {
    std::string existing;
    if (platform::readWholeFile(mappingPath, &existing) &&
        existing.size() >= mpr::kEditorDialogArea + mpr::kEditorDialogAreaSize) {
      std::memcpy(&m.header()[mpr::kEditorDialogArea], existing.data() + mpr::kEditorDialogArea,
                  mpr::kEditorDialogAreaSize);
    }
  }
  clearHeader(&m, mpr::kKeyTable, mpr::kKeyTableEntries * 4);
  clearHeader(&m, mpr::kIndexTable, mpr::kIndexTableEntries * 4);
  clearHeader(&m, mpr::kHl7TemplateIndex, mpr::kHl7TemplateEntries * mpr::kHl7TemplateEntrySize);

  // Only records that belong to the mapping are written.
  std::vector<FieldSources> kept;
  int keys = 0, indexes = 0;
  for (std::size_t i = 0; i < document.fields().size(); ++i) {
    FieldRecord f = document.fields()[i];
    if (!f.isMapped()) continue;
    f.setWorkingPosition(-1);
    keys += f.isKey() ? 1 : 0;
    indexes += f.isIndex() ? 1 : 0;
    m.fields().push_back(f);
    kept.push_back(i < sources.size() ? sources[i] : FieldSources());
  }

  long fieldCount = static_cast<long>(m.fields().size());
  std::string failure;
  if (fieldCount == 0) {
    failure = "There is no field for the table";
  } else if (keys == 0 && !m.formatBlock().noDb()) {
    if (options.requireKeyField)
      failure = "There is no key field";
    else
      noteDiagnostic(diag, "warning: There is no key field");
  }
  if (failure.empty() && keys > kMaxKeyFields) {
    failure = "Maximum Keys are " + std::to_string(kMaxKeyFields) + ". There are " +
              std::to_string(keys) + " Keys.";
  }
  if (failure.empty() && keys + indexes > kMaxKeysPlusIndexes) {
    failure = std::to_string(keys) + " Keys + " + std::to_string(indexes) +
              " Indexes are greater than " + std::to_string(kMaxKeysPlusIndexes);
  }
  if (failure.empty() && fieldCount > kMaxFields) {
    failure = "There are more than " + std::to_string(kMaxFields) + " fields";
  }
  if (!failure.empty()) {
    noteDiagnostic(diag, failure);
    return false;
  }

  compileRuleSources(&m, kept, ruleFileNameOf(mappingPath), conditionFileNameOf(mappingPath), diag);

  // Tables of record offsets.  They are filled after the compile, so that
  // the other-key entry sees the field-rule bits of this save.
  std::size_t key = 0, index = 0, templ = 0;
  for (std::size_t i = 0; i < m.fields().size(); ++i) {
    const FieldRecord& f = m.fields()[i];
    std::uint32_t offset = mpr::fieldRecordOffset(static_cast<int>(i + 1));
    if (f.isKey() && key < mpr::kMaxKeyFields) m.setHeaderU32(mpr::kKeyTable + 4 * key++, offset);
    if (f.isIndex() && index < mpr::kIndexTableEntries) {
      m.setHeaderU32(mpr::kIndexTable + 4 * index++, offset);
      if ((f.ruleBitsC() & (mpr::field::kRuleIfKeyEmptyUseThisIndex.primary |
                            mpr::field::kRuleIfKeyEmptyUseThisIndex.secondary)) != 0)
        m.setHeaderU32(mpr::kKeyTable + 4 * mpr::kOtherKeyEntry, offset);
    }
    if (templ < mpr::kHl7TemplateEntries && startsWithIgnoreCase(f.label(), "[HL7TEMPLATE]")) {
      std::size_t at = mpr::kHl7TemplateIndex + templ++ * mpr::kHl7TemplateEntrySize;
      m.setHeaderU32(at, offset);
      m.setHeaderText(at + 4, mpr::kHl7TemplatePrefixWidth,
                      f.name().substr(0, mpr::kHl7TemplatePrefixWidth));
    }
  }
  if (document.customIcon().has_value() && !document.customIcon()->bytes.empty()) {
    m.setCustomIcon(Companion{mpr::companion::kIconFileName, document.customIcon()->bytes});
  }
  *out = m.serialize();
  return true;
}

bool saveMapping(const MappingFile& document, const std::vector<FieldSources>& sources,
                 std::string_view mappingPath, const SaveOptions& options,
                 MappingDiagnostics* diag) {
  std::string backup = backupPathOf(mappingPath);
  // A save that was cut off after the previous mapping was set aside: put
  // it back before anything else.
  if (!platform::fileExists(mappingPath) && platform::fileExists(backup)) {
    if (platform::Status st = platform::moveFile(backup, mappingPath); !st) {
      // The save goes on; the previous mapping stays under the backup name.
      noteDiagnostic(diag, "warning: cannot put back " + backup + ": " + st.toString());
    }
  }
  std::string bytes;
  if (!buildMappingBytes(document, sources, mappingPath, options, &bytes, diag)) return false;

  if (platform::fileExists(mappingPath)) {
    bool readOnly = false;
    if (platform::isReadOnly(mappingPath, &readOnly) && readOnly) {
      noteDiagnostic(diag, "Write File Error\n" + std::string(mappingPath));
      return false;
    }
  }
  std::string work = workFilePathOf(mappingPath);
  // A work file that cannot be removed makes the write below fail, which says why.
  if (platform::fileExists(work)) (void)platform::deleteFile(work);
  if (platform::Status st = writeDurably(work, bytes); !st) {
    noteDiagnostic(diag, "cannot write " + work + ": " + st.toString());
    (void)platform::deleteFile(work);  // best effort: the next save removes it first
    return false;
  }

  // Replace: the previous mapping stays under the backup name until the new
  // one is in place, so that no moment exists at which both are lost.
  bool hadPrevious = platform::fileExists(mappingPath);
  if (hadPrevious) {
    // A backup that cannot be removed makes the move below fail, which says why.
    if (platform::fileExists(backup)) (void)platform::deleteFile(backup);
    if (platform::Status st = platform::moveFile(mappingPath, backup); !st) {
      noteDiagnostic(diag, "cannot set aside " + std::string(mappingPath) + ": " + st.toString());
      (void)platform::deleteFile(work);  // best effort: the next save removes it first
      return false;
    }
  }
  if (platform::Status st = platform::moveFile(work, mappingPath); !st) {
    noteDiagnostic(
        diag, "cannot move " + work + " to " + std::string(mappingPath) + ": " + st.toString());
    if (hadPrevious) {
      if (platform::Status back = platform::moveFile(backup, mappingPath); !back) {
        // The next save puts it back first (see the top of this function).
        noteDiagnostic(diag, "the previous mapping is kept as " + backup + ": " + back.toString());
      }
    }
    (void)platform::deleteFile(work);  // best effort: the next save removes it first
    return false;
  }
  // Until the folder is synced the new name may not survive a power loss;
  // the backup is then kept, so that a crash cannot lose both mappings.
  const platform::Status synced = platform::syncFolder(platform::folderOf(mappingPath));
  if (!synced) {
    noteDiagnostic(diag, "warning: the new mapping may not be on disk yet, the previous one is kept as " +
                             backup + ": " + synced.toString());
  }
  if (hadPrevious && synced) {
    if (platform::Status st = platform::deleteFile(backup); !st) {
      noteDiagnostic(diag, "warning: cannot remove " + backup + ": " + st.toString());
    }
  }
  // The separate rule and condition files are now stale; the engine unpacks
  // the embedded ones.
  for (const std::string& companion :
       {ruleFilePathOf(mappingPath), conditionFilePathOf(mappingPath)}) {
    if (platform::fileExists(companion)) {
      if (platform::Status st = platform::deleteFile(companion); !st) {
        noteDiagnostic(diag, "warning: cannot remove " + companion + ": " + st.toString());
      }
    }
  }
  return true;
}

}  // namespace morv
