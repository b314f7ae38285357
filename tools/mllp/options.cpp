// Options of the MLLP programs.
#include "tools/mllp/options.h"

#include "platform/file.h"

namespace morv::mllp {

std::string Options::get(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  // The last value given wins; an option whose list is empty counts as absent and yields the
  // fallback.
  return it == values_.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> Options::all(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::vector<std::string>() : it->second;
}

namespace {

const OptionSpec* findSpec(const std::vector<OptionSpec>& specs, std::string_view name) {
  for (const OptionSpec& s : specs) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool addValue(const OptionSpec& spec, std::map<std::string, std::vector<std::string>>* into,
              std::string value, std::string* error) {
  // Creates the option's list on first use. A second value for a non-repeatable option is an
  // error, not a silent overwrite.
  std::vector<std::string>& list = (*into)[spec.name];
  if (!spec.repeatable && !list.empty()) {
    *error = "option " + spec.name + " given twice";
    return false;
  }
  list.push_back(std::move(value));
  return true;
}

}  // namespace

bool parseConfigText(const std::vector<OptionSpec>& specs, std::string_view text, Options* out,
                     std::string* error) {
  std::map<std::string, std::vector<std::string>> found;
  int number = 0;
  std::size_t start = 0;
  // Loops while start <= size so a last line without a newline is still read; after that line
  // start becomes size+1 and the loop stops. Empty text is read as one empty line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                              : end - start);
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    ++number;
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::size_t eq = line.find('=');
    std::string_view name = trim(line.substr(0, eq));
    const OptionSpec* spec = findSpec(specs, name);
    // A configuration file cannot name another one, so config is refused like an unknown setting.
    if (spec == nullptr || spec->name == "config") {
      *error = "line " + std::to_string(number) + ": unknown setting '" + std::string(name) + "'";
      return false;
    }
    std::string value;
    if (eq != std::string_view::npos) value = std::string(trim(line.substr(eq + 1)));
    // For a flag, a bare name or yes/true/1 sets it to "yes", while no/false/0 skips the line and
    // leaves the flag unset by the file.
    if (!spec->takesValue) {
      if (eq != std::string_view::npos && value != "yes" && value != "true" && value != "1") {
        if (value == "no" || value == "false" || value == "0") continue;
        *error = "line " + std::to_string(number) + ": " + spec->name + " takes yes or no";
        return false;
      }
      value = "yes";
    } else if (eq == std::string_view::npos) {
      *error = "line " + std::to_string(number) + ": " + spec->name + " needs '= value'";
      return false;
    }
    if (!addValue(*spec, &found, value, error)) {
      *error = "line " + std::to_string(number) + ": " + *error;
      return false;
    }
  }
  // Values reach out only after every line parsed, so a bad line leaves out unchanged.
  for (auto& [name, values] : found) out->set(name, values);
  return true;
}

bool parseOptions(const std::vector<OptionSpec>& specs, const std::vector<std::string>& args,
                  Options* out, std::string* error) {
  std::map<std::string, std::vector<std::string>> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Each argument must be --name or --name=value with a non-empty name; positional arguments are
    // refused.
    if (arg.size() < 3 || arg.substr(0, 2) != "--") {
      *error = "unexpected argument '" + std::string(arg) + "'";
      return false;
    }
    arg.remove_prefix(2);
    std::size_t eq = arg.find('=');
    std::string_view name = arg.substr(0, eq);
    const OptionSpec* spec = findSpec(specs, name);
    if (spec == nullptr) {
      *error = "unknown option --" + std::string(name);
      return false;
    }
    std::string value = "yes";
    // The value comes after '=' or from the next argument, which is taken even if it begins with
    // "--".
    if (spec->takesValue) {
      if (eq != std::string_view::npos) {
        value = std::string(arg.substr(eq + 1));
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        *error = "option --" + spec->name + " needs a value";
        return false;
      }
    } else if (eq != std::string_view::npos) {
      *error = "option --" + spec->name + " takes no value";
      return false;
    }
    if (!addValue(*spec, &given, value, error)) return false;
  }
  // The file named by the last --config is read after all arguments are parsed. Its values are set
  // into out before the command-line values are set.
  auto config = given.find("config");
  if (config != given.end()) {
    std::string text;
    platform::Status s = platform::readWholeFile(config->second.back(), &text);
    if (!s) {
      *error = "configuration file not read: " + s.toString();
      return false;
    }
    std::string why;
    if (!parseConfigText(specs, text, out, &why)) {
      *error = config->second.back() + ": " + why;
      return false;
    }
  }
  for (auto& [name, values] : given) out->set(name, values);
  return true;
}

bool parseSize(std::string_view text, std::uint64_t* out) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  if (text.empty()) return false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Stops before value*10+9 could exceed 64 bits.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + std::uint64_t(text[i] - '0');
  }
  if (i == 0) return false;
  std::string_view unit = text.substr(i);
  std::uint64_t factor = 1;
  // Units are binary: "4K" gives 4096 and "2M" gives 2097152. Lowercase k is accepted, lowercase m
  // or g is rejected, and a product that would overflow is refused below.
  if (unit == "" || unit == "B") factor = 1;
  else if (unit == "K" || unit == "k" || unit == "KiB") factor = 1024;
  else if (unit == "M" || unit == "MiB") factor = 1024 * 1024;
  else if (unit == "G" || unit == "GiB") factor = 1024ull * 1024 * 1024;
  else return false;
  if (value > UINT64_MAX / factor) return false;
  *out = value * factor;
  return true;
}

bool parseDuration(std::string_view text, std::uint64_t* outMs) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The guard keeps value at or below about 10^10, so value*60000 fits in 64 bits. Bare numbers
    // are seconds, so "30" gives 30000 ms and "2min" gives 120000.
    if (value > 1000000000ull) return false;
    value = value * 10 + std::uint64_t(text[i] - '0');
  }
  if (i == 0) return false;
  std::string_view unit = text.substr(i);
  if (unit == "ms") *outMs = value;
  else if (unit == "" || unit == "s") *outMs = value * 1000;
  else if (unit == "m" || unit == "min") *outMs = value * 60000;
  else return false;
  return true;
}

bool splitHostPort(std::string_view text, std::string* host, std::uint16_t* port) {
  std::string_view portText = text;
  host->clear();
  // In "[::1]:2575" the host is the text inside the brackets, and ':' must follow ']' directly.
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    *host = std::string(text.substr(1, close - 1));
    portText = text.substr(close + 2);
    if (host->empty()) return false;
  } else {
    // With no colon the whole text is the port and host stays empty; "host:2575" splits at the
    // colon.
    std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
      // A bare IPv6 address needs brackets to carry a port.
      if (text.find(':') != colon) return false;
      *host = std::string(text.substr(0, colon));
      portText = text.substr(colon + 1);
      if (host->empty()) return false;
    }
  }
  // The port takes one to five digits, and the value must be at most 65535; "0" is accepted.
  if (portText.empty() || portText.size() > 5) return false;
  unsigned value = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace morv::mllp
