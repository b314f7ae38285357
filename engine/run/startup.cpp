// Start-up of the engine and the program entry.
#include "engine/run/startup.h"

#include <cstdio>
#include <memory>

#include "engine/base/log.h"
#include "engine/input/cell_keywords.h"
#include "engine/input/extraction.h"
#include "engine/output/output_keywords.h"
#include "engine/rules/field_table.h"
#include "engine/rules/keyword_registry.h"
#include "engine/rules/mapping_context.h"
#include "engine/run/command_line.h"
#include "engine/run/end_of_run.h"
#include "engine/run/help_text.h"
#include "engine/run/instance.h"
#include "engine/store/record_store.h"
#include "engine/transform/encoding_keywords.h"
#include "engine/transform/field_references.h"
#include "engine/transform/date_keywords.h"
#include "engine/transform/expression_keywords.h"
#include "engine/transform/rule_files.h"
#include "mapping/layout.h"
#include "mapping/mapping_file.h"
#include "mapping/mapping_kind.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/process.h"

namespace morv {

namespace {

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::Share;

using platform::startsWithIgnoreCase;

// The mapping header, whole; false when the file is missing or shorter.
bool readMappingHeader(std::string_view path, MappingFile* mapping) {
  File file;
  if (!File::open(path, Access::kRead, Share::kReadWrite, Disposition::kOpenExisting, &file)
           .isOk()) {
    return false;
  }
  std::size_t got = 0;
  auto& header = mapping->header();
  if (!file.readAt(0, header.data(), header.size(), &got).isOk()) return false;
  return got == header.size();
}

// The database manager holds the database when its test file cannot be
// opened without sharing.
bool managerHoldsDatabase(std::string_view databasePath) {
  const std::string testPath = testFilePathOf(databasePath);
  if (testPath.empty()) return false;
  File test;
  platform::Status s = File::open(testPath, Access::kReadWrite, Share::kExclusive,
                                  Disposition::kOpenAlways, &test);
  return s.code() == platform::StatusCode::kSharingViolation;
}

// The output folder must exist when the window is shown.
bool outputFolderReady(const std::string& outputPath) {
  std::string folder = platform::folderOf(outputPath);
  for (;;) {
    if (folder.empty() || platform::folderExists(folder)) return true;
    if (!startsWithIgnoreCase(outputPath, "A:")) {
      platform::messageBox(folder, "Please Check Output Path", platform::Buttons::kOk,
                           platform::Icon::kInformation, platform::Answer::kOk);
      return false;
    }
    platform::Answer a = platform::messageBox(
        "Please Check Floppy Drive\nDrive A:", "Path Not Found", platform::Buttons::kRetryCancel,
        platform::Icon::kInformation, platform::Answer::kCancel);
    if (a != platform::Answer::kRetry) return false;
  }
}

// A PCL print file to convert: no device converter is installed.  True when
// one was asked for (the run ends).
bool pclConversionAsked(const RunSettings& settings) {
  if (settings.pclInputPath.empty() || settings.pclOutputPath.empty()) return false;
  EngineLog early(settings.engineFolder);
  early.stamped("No PCL converter is installed: " + settings.pclInputPath);
  return true;
}

// A line for the person at the terminal (cron mails it, systemd keeps it in
// the journal); the logs hold the same facts.
void tellCaller(std::string_view text) {
  std::fprintf(stderr, "morv: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

// The day's log and the run line.  False when the run line cannot be
// written: the engine folder is not writable, and a pass without its log
// would leave nobody able to tell what became of the inputs.
bool openDayLog(PassState& pass) {
  const RunSettings& settings = pass.settings;
  const std::time_t now = platform::calendarSeconds();
  pass.log = EngineLog(settings.engineFolder);
  pass.log.openDay(now);
  (void)pruneDayLogs(settings.engineFolder, kDayLogKeepDays, now);  // only a count of old logs removed
  if (pass.log.stamped(">>>Run: " + settings.mappingPath) != 0) {
    tellCaller("cannot write the day log " + pass.log.path() +
               ": the engine folder is not writable (set MORV_HOME)");
    return false;
  }
  return true;
}

// A mapping path must be given and name a file; else the usage, as the
// engine always did, and a sentence saying what is missing.
bool mappingPresent(const RunSettings& settings) {
  if (settings.mappingPath.empty()) {
    showUsage();
    tellCaller("no mapping file given (morv --help)");
    return false;
  }
  if (classifyMappingFile(settings.mappingPath) != MappingFileKind::kMissing) return true;
  showUsage();
  tellCaller(mappingKindMessage(MappingFileKind::kMissing, settings.mappingPath));
  return false;
}

// The file must be a mapping: its text form or any other file gets a
// sentence saying so in the day log and on standard error.
bool mappingIsMapping(PassState& pass) {
  const std::string& path = pass.settings.mappingPath;
  const MappingFileKind kind = classifyMappingFile(path);
  if (kind == MappingFileKind::kMapping) return true;
  std::string why = mappingKindMessage(kind, path);
  if (kind == MappingFileKind::kUnreadable) why = platform::withLastSystemError(why);
  pass.log.stamped(why);
  tellCaller(why);
  return false;
}

// A side that neither writes an output nor keeps a record store would take
// every input, do nothing with it and delete it.  Its inputs stay where they
// are.
bool sideDoesSomething(PassState& pass) {
  const InputSet set = pass.mapping.activeSet();
  const FormatBlock& format = pass.mapping.formatBlock;
  if (!format.noDb() || format.copyInputFile(set)) return true;
  // Writing out counts when at least one field is written on this side.
  bool anyFieldWritten = false;
  MappingFile mapping;
  if (pass.settings.outputNaming != kNamingNone &&
      MappingFile::load(pass.settings.mappingPath, &mapping, nullptr)) {
    for (const FieldRecord& field : mapping.fields()) {
      anyFieldWritten = anyFieldWritten || field.writeOut(set);
    }
  }
  if (anyFieldWritten) return true;
  const std::string side = pass.settings.activeSide == Side::kOutbound ? "outbound" : "inbound";
  const std::string why =
      pass.settings.outputNaming != kNamingNone
          ? "Inputs left in place: no field of the mapping's " + side +
                " side has the write-out role and there is no record store: " + pass.run.inputSpec
          : "Inputs left in place: the " + side +
                " side of the mapping neither writes out nor keeps a record store: " +
                pass.run.inputSpec;
  pass.log.stamped(why);
  tellCaller(why);
  return false;
}

// The global options and the side; whether the database exists.
void loadMappingHeader(PassState& pass) {
  RunSettings& settings = pass.settings;
  pass.mapping.log = &pass.log;
  pass.mapping.cellTable = &pass.input.table;
  pass.mapping.engineFolder = settings.engineFolder;
  RegisterEngineKeywords(pass.mapping.keywords, pass.store);
  InstallFieldReferenceExpander(pass.mapping.hooks);
  pass.mapping.substituteDatabaseDrive = [&settings](std::string* path) {
    substituteDrive(settings, kSlotDatabase, path);
  };
  pass.run.databaseState = LoadMappingHeader(pass.mapping, settings.mappingPath);
  // The field rules' view of the command line and their file variables.
  pass.mapping.variables.slashIText = settings.slashIText;
  (void)LoadFileVariables(pass.mapping.variables, settings.mappingPath);  // a missing FF_ file is absent
  settings.activeSide = pass.mapping.activeInputSet == kActiveSetSecondary ? Side::kOutbound : Side::kInbound;
}

// The database path must be usable, and its manager must not hold it.
bool databaseAvailable(PassState& pass, bool keepsDatabase) {
  const std::string& mappingPath = pass.settings.mappingPath;
  std::string databasePath;
  // A mapping that cannot be read leaves the path empty, which the check
  // of a usable database path below refuses.
  (void)ReadRecordStorePath(mappingPath, &databasePath);
  substituteDrive(pass.settings, kSlotDatabase, &databasePath);
  if (keepsDatabase && !usableDatabasePath(databasePath)) {
    // A damaged mapping: nothing is created from its database path and no
    // input is taken (without its database every row would be lost).
    pass.log.stamped("Please check mapping file: " + mappingPath + ", no usable database path");
    return false;
  }
  if (keepsDatabase && managerHoldsDatabase(databasePath)) {
    pass.log.line("KORA Manager is running. Stop MORV.exe. " +
                  logDateText(platform::calendarSeconds()));
    return false;
  }
  return true;
}

// The input path pattern of the side.
void takeInputSpec(PassState& pass, const MappingFile& header) {
  RunSettings& settings = pass.settings;
  pass.run.inputSpec = header.inputPath(pass.mapping.activeSet());
  substituteDrive(settings,
                  settings.activeSide == Side::kOutbound ? kSlotOutboundInput : kSlotInboundInput,
                  &pass.run.inputSpec);
}

// The output path of the side.
void takeOutputPath(PassState& pass, const MappingFile& header) {
  RunSettings& settings = pass.settings;
  settings.outputPath = header.outputPath(pass.mapping.activeSet());
  substituteDrive(settings,
                  settings.activeSide == Side::kOutbound ? kSlotOutboundOutput : kSlotInboundOutput,
                  &settings.outputPath);
}

// Order entry, only for the mapping named "disk".  False when the operator
// cancels.
bool decideOrderEntry(RunSettings& settings) {
  if (!settings.orderEntryMode) return true;
  if (!platform::equalsIgnoreCase(platform::baseNameOf(settings.mappingPath), "disk")) {
    settings.orderEntryMode = false;
    settings.appendOrders = false;
  } else if (platform::fileExists(settings.outputPath)) {
    platform::Answer a = platform::messageBox(
        "There Are Existing Order(s)\nWould You Like To Append New Orders?\n\nNo Will Replace.",
        "ZeruVazad Ivavi", platform::Buttons::kYesNoCancel, platform::Icon::kQuestion,
        platform::Answer::kNo);
    if (a == platform::Answer::kCancel) return false;
    settings.appendOrders = a == platform::Answer::kYes;
  }
  return true;
}

// Output naming.  False when the output path asks to end the run.
bool decideNaming(PassState& pass) {
  RunSettings& settings = pass.settings;
  settings.outputNaming = kNamingNone;
  if (settings.outputPath.empty() || !pass.mapping.formatBlock.writeOut(InputSet::kPrimary)) return true;
  int naming = decideOutputNaming(settings.outputPath, &settings.namingNameLast,
                                  &settings.namingExtFirst);
  if (naming == kNamingEndRun) return false;
  settings.outputNaming = naming;
  if (settings.namingNameLast == '#' || settings.namingExtFirst == '#') {
    std::string text = "#: ";
    text += settings.namingNameLast;
    text += ' ';
    text += settings.namingExtFirst;
    pass.log.stamped(text);
  }
  return true;
}

// From the command line to the run loop; returns the exit status when the
// run ends (kExitNoPass for every step that ends it before the loop).
int startAndRun(PassState& pass, EngineWindow& window, const EngineHooks& hooks) {
  RunSettings& settings = pass.settings;
  settings.engineFolder = platform::engineFolder();
  if (pclConversionAsked(settings)) return kExitNoPass;
  if (!mappingPresent(settings)) return kExitNoPass;
  const std::string& mappingPath = settings.mappingPath;
  if (!openDayLog(pass)) return kExitNoPass;
  if (!mappingIsMapping(pass)) return kExitNoPass;
  loadMappingHeader(pass);
  const bool keepsDatabase = !pass.mapping.formatBlock.noDb();
  if (!databaseAvailable(pass, keepsDatabase)) return kExitNoPass;

  // The embedded rule and condition files; the keywords their rules use
  // that the engine does not carry out yet are named in the log.
  // Both return counts; a mapping they cannot read is refused by the header
  // read of step 12 just below.
  (void)UnpackCompanions(mappingPath);
  (void)ReportUnimplementedKeywords(pass.mapping);

  MappingFile header;
  if (!readMappingHeader(mappingPath, &header)) return kExitNoPass;
  takeInputSpec(pass, header);
  // A named but missing database is created.  Without its table every row of
  // the pass would be lost: when it cannot be made (createTable has logged
  // why), the inputs wait for a later run.
  if (pass.run.databaseState == 0 && keepsDatabase &&
      !succeeded(pass.store.createTable(mappingPath, settings, pass.log))) {
    return kExitNoPass;
  }
  takeOutputPath(pass, header);
  if (settings.showWindow) {
    window.show();
    if (!outputFolderReady(settings.outputPath)) return kExitNoPass;
  }
  if (!decideOrderEntry(settings)) return kExitNoPass;
  if (!decideNaming(pass)) return kExitNoPass;
  if (!sideDoesSomething(pass)) return kExitNoPass;
  settings.inputFolder = platform::folderOf(pass.run.inputSpec);

  // The field definitions ("Please Check:" / "Max Columns:" are logged by
  // the field table).
  if (BuildFieldTable(pass.mapping) < 0) return kExitNoPass;
  pass.run.keepRelatedInput = RulesKeepRelatedInput(pass.mapping);
  settings.runStartTime = platform::calendarSeconds();
  (void)runLoop(pass, hooks);  // 0 only says that nothing was listed, which the loop has logged
  if (pass.run.passRefused || pass.run.inputFolderMissing) return kExitNoPass;
  const PassCounts& counts = pass.run.counts;
  if (counts.taken > 0 && platform::stderrIsTerminal()) {
    tellCaller(PassSummaryLine(pass.run, platform::tickCount()));
  }
  return counts.kept > 0 || counts.unreadable > 0 ? kExitInputsKept : kExitDone;
}

}  // namespace

int decideOutputNaming(std::string_view outputPath, char* nameLast, char* extFirst) {
  *nameLast = '\0';
  *extFirst = '\0';
  if (outputPath.empty()) return kNamingNone;
  const std::string file = platform::fileNameOf(outputPath);
  const std::size_t dot = file.rfind('.');
  const std::string name = file.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  if (!name.empty()) *nameLast = name.back();
  if (!ext.empty()) *extFirst = ext.front();
  const bool anyName = name == "*";
  const bool anyExt = ext == "*";
  if (anyName && anyExt) return kNamingEndRun;
  if (anyName) return kNamingName;
  if (anyExt) return kNamingExtension;
  return kNamingFixed;
}

void RegisterEngineKeywords(KeywordRegistry& registry, RecordStore& store) {
  RegisterRecordStoreKeywords(registry, store);
  RegisterOutputKeywords(registry);
  RegisterCellTableKeywords(registry);
  RegisterEncodingKeywords(registry);
  RegisterFieldReferenceKeywords(registry);
  RegisterDateKeywords(registry);
  RegisterExtractionKeywords(registry);
  RegisterExpressionKeywords(registry);
}

int runEngine(RunSettings settings, EngineHooks hooks) {
  // One engine per instance name.  A second engine that asked the running
  // one to stop did what it was started for.
  EngineWindow window;
  if (window.open(settings) != InstanceResult::kFirst) return kExitDone;
  hooks.pumpMessage = [&window]() { return window.pumpOne(); };

  auto pass = std::make_unique<PassState>();
  pass->settings = std::move(settings);
  platform::clearLastSystemError();
  // A run that stops before its loop leaves every input in place; the log
  // says which step failed when the system refused one.
  const int status = startAndRun(*pass, window, hooks);
  if (status == kExitNoPass && !platform::lastSystemError().empty()) {
    pass->log.stamped("Run stopped, inputs left in place: " + platform::lastSystemError());
  }
  window.close();
  return status;
}

int engineMain(int argc, const char* const* argv) {
  // Long options are answered before anything else: they never start a pass.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    switch (longOptionOf(argv[i])) {
      case LongOption::kHelp:
        std::fwrite(kEngineHelpText.data(), 1, kEngineHelpText.size(), stdout);
        return kExitDone;
      case LongOption::kVersion:
        std::printf("morv %.*s\n", static_cast<int>(kEngineVersion.size()), kEngineVersion.data());
        return kExitDone;
      case LongOption::kUnknown:
        std::fprintf(stderr, "morv: unknown option %s (morv --help lists the switches)\n", argv[i]);
        return kExitNoPass;
      case LongOption::kNone:
        break;
    }
  }
  RunSettings settings;
  parseArguments(argc, argv, settings);
  return runEngine(std::move(settings), engineHooks());
}

}  // namespace morv
