// The engine's command line in its Windows and POSIX forms.
#include "engine/run/command_line.h"

#include <cstdint>
#include <limits>

#include "platform/file.h"
#include "platform/path.h"

namespace morv {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

using platform::startsWithIgnoreCase;

// Leading decimal digits; no digits read as 0.  Values beyond the range of a
// signed 32-bit number stay at its largest value instead of wrapping.
std::int32_t readNumber(std::string_view value) {
  std::int64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    if (number > std::numeric_limits<std::int32_t>::max()) {
      return std::numeric_limits<std::int32_t>::max();
    }
  }
  return static_cast<std::int32_t>(number);
}

// A text value ends at the next switch; the blank that separates it from
// that switch is not part of it.
std::string_view dropOneTrailingBlank(std::string_view value) {
  if (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return value;
}

std::string_view trimTrailing(std::string_view text, std::string_view characters) {
  while (!text.empty() && characters.find(text.back()) != std::string_view::npos) {
    text.remove_suffix(1);
  }
  return text;
}

// The switches, one function each.  `value` is the text after the letter.

void setMaxFiles(RunSettings& settings, std::string_view value) {
  std::int32_t count = readNumber(value);
  settings.maxFilesPerRun = count < 1 ? 1 : count;
}

void setFileAge(RunSettings& settings, std::string_view value, bool skips) {
  std::int32_t seconds = readNumber(value);
  settings.fileAgeSeconds = seconds < 1 ? 0 : seconds;
  if (skips) settings.ageSkipsFile = true;
}

void setInstanceSuffix(RunSettings& settings, std::string_view value) {
  char c = value.empty() ? '0' : value[0];
  // The suffix becomes part of the window's name and so of an endpoint file
  // name: a blank, a control character or a separator would make a name that
  // is missing or points into another folder, so those give "0" as a blank
  // does.
  if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || platform::isSeparator(c)) c = '0';
  settings.instanceSuffix.assign(1, c);
}

void setKeyMode(RunSettings& settings, int mode) { settings.keyMode = mode; }

int driveSlotOf(char first, char second) {
  switch (upper(first)) {
    case 'D':
      return kSlotDatabase;
    case 'I':
      switch (upper(second)) {
        case 'I':
          return kSlotInboundInput;
        case 'O':
          return kSlotInboundOutput;
        case 'T':
          return kSlotInboundTemplates;
      }
      return -1;
    case 'O':
      switch (upper(second)) {
        case 'I':
          return kSlotOutboundInput;
        case 'O':
          return kSlotOutboundOutput;
        case 'T':
          return kSlotOutboundTemplates;
      }
      return -1;
  }
  return -1;
}

// "xy=v" after the M.
void setDriveSlot(RunSettings& settings, std::string_view value) {
  if (value.size() < 3 || value[2] != '=') return;
  int slot = driveSlotOf(value[0], value[1]);
  if (slot < 0) return;
  std::string_view text = trimTrailing(value.substr(3), " ");
  // A substitution cut to fit would send paths to some other folder; an
  // overlong one is refused instead.
  if (text.size() > kMaxDriveValue) return;
  if (text.size() == 2 && text[1] == ':') text = text.substr(0, 1);
  settings.driveSlots[static_cast<std::size_t>(slot)] = std::string(text);
}

// A path value of /O= or /PCL=; an overlong path is refused, not cut.
void setPath(std::string* target, std::string_view value) {
  value = dropOneTrailingBlank(value);
  if (value.size() > kMaxPath) return;
  target->assign(value);
}

void setPclOutput(RunSettings& settings, std::string_view value) {
  if (value.empty() || value[0] != '=') return;
  setPath(&settings.pclOutputPath, value.substr(1));
}

// `text` is the whole switch, which must begin with "PCL=".
void setPclInput(RunSettings& settings, std::string_view text) {
  constexpr std::string_view kWord = "PCL=";
  if (!startsWithIgnoreCase(text, kWord)) return;
  setPath(&settings.pclInputPath, text.substr(kWord.size()));
}

}  // namespace

void applySwitch(RunSettings& settings, std::string_view text) {
  if (text.empty()) return;
  const std::string_view value = text.substr(1);
  switch (upper(text[0])) {
    case '=':
      return setMaxFiles(settings, value);
    case 'B':
      return setInstanceSuffix(settings, value);
    case 'F':
      return setFileAge(settings, value, /*skips=*/false);
    case 'H':
      return setFileAge(settings, value, /*skips=*/true);
    case 'G':
      settings.groupInput = true;
      return;
    case 'S':
      settings.sortByDate = true;
      return;
    case 'W':
      settings.showWindow = true;
      return;
    case 'N':
      settings.showWindow = false;
      return;
    case 'E':
      return setKeyMode(settings, kKeyModeE);
    case 'D':
      return setKeyMode(settings, kKeyModeD);
    case 'R':
      return setKeyMode(settings, kKeyModeR);
    case 'U':
      return setKeyMode(settings, kKeyModeU);
    case 'K':
      settings.newerThanLastRun = true;
      return;
    case 'I':
      // The text that follows is what GETFROMSLASH_I gives the field rules.
      settings.orderEntryMode = true;
      // The blanks before the next switch of a Windows command line are not part of it.
      settings.slashIText = std::string(value.substr(0, kMaxPath));
      while (!settings.slashIText.empty() && settings.slashIText.back() == ' ') settings.slashIText.pop_back();
      return;
    case 'Q':
      settings.convertBeforeKey = true;
      return;
    case '!':
      settings.keepSplitCopies = true;
      return;
    case 'M':
      return setDriveSlot(settings, value);
    case 'O':
      return setPclOutput(settings, value);
    case 'P':
      return setPclInput(settings, text);
    default:
      return;  // not a switch of the engine
  }
}

void parseCommandLine(std::string_view text, RunSettings& settings) {
  std::string_view line = text.substr(0, kMaxMappingPath);
  if (line.size() < 2) return;
  if (text.size() > line.size() && text[line.size()] != '/') {
    // The limit falls inside the last piece.  Applying it cut would give a
    // wrong number or a path to some other file, so it is dropped whole; when
    // there is no switch, the cut piece is the mapping path, which stays
    // empty.
    std::size_t last = line.rfind('/');
    if (last == std::string_view::npos) return;
    line = line.substr(0, last);
  }

  if (!startsWithIgnoreCase(line, "/PCL")) {
    std::string_view path = line.substr(0, line.find('/'));
    settings.mappingPath = std::string(trimTrailing(path, " \t\r\n"));
  }

  std::size_t slash = line.find('/');
  while (slash != std::string_view::npos) {
    std::size_t next = line.find('/', slash + 1);
    std::size_t end = next == std::string_view::npos ? line.size() : next;
    applySwitch(settings, line.substr(slash + 1, end - slash - 1));
    slash = next;
  }
}

bool isSwitchArgument(std::string_view argument) {
  if (argument.empty()) return false;
  if (argument[0] == '-') return true;
  if (argument[0] != '/') return false;
  std::string_view body = argument.substr(1);
  std::string_view beforeEquals = body.substr(0, body.find('='));
  if (beforeEquals.find('/') != std::string_view::npos) return false;
  return !platform::fileExists(argument);
}

void parseArguments(const std::vector<std::string>& arguments, RunSettings& settings) {
  if (arguments.size() == 1 && arguments[0].find(" /") != std::string::npos) {
    parseCommandLine(arguments[0], settings);
    return;
  }
  bool pathSeen = false;
  for (const std::string& argument : arguments) {
    if (isSwitchArgument(argument)) {
      applySwitch(settings, std::string_view(argument).substr(1));
      continue;
    }
    if (pathSeen) continue;
    pathSeen = true;
    // A mapping path cut to fit would name another file; leaving it empty
    // shows the usage box instead.
    if (argument.size() <= kMaxMappingPath) settings.mappingPath = argument;
  }
}

void parseArguments(int argc, const char* const* argv, RunSettings& settings) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
  }
  parseArguments(arguments, settings);
}

void showUsage(std::FILE* out) {
  for (std::string_view line : kUsageLines) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
  }
  std::fflush(out);
}

}  // namespace morv
