// Command line and configuration file of the MLLP programs.
//
// Options are "--name VALUE" or "--name=VALUE" (a switch takes no value).
// "--config FILE" reads "name = value" lines (the same names without the
// dashes; '#' or ';' starts a comment line); an option given on the command
// line replaces what the file says for that name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morv::mllp {

struct OptionSpec {
  std::string name;          // without the dashes
  bool takesValue = true;
  bool repeatable = false;
};

class Options {
 public:
  bool has(const std::string& name) const { return values_.count(name) != 0; }
  std::string get(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> all(const std::string& name) const;
  void set(const std::string& name, std::vector<std::string> values) { values_[name] = std::move(values); }

 private:
  std::map<std::string, std::vector<std::string>> values_;
};

// Parses the arguments (argv[1..]); false with `*error` set on an unknown
// option, a missing value, a repeated single option or an unreadable
// configuration file.
bool parseOptions(const std::vector<OptionSpec>& specs, const std::vector<std::string>& args,
                  Options* out, std::string* error);
// Parses the text of a configuration file into `out`.
bool parseConfigText(const std::vector<OptionSpec>& specs, std::string_view text, Options* out,
                     std::string* error);

// "123", "64K", "16M", "1G" (powers of 1024) as bytes; false when malformed.
bool parseSize(std::string_view text, std::uint64_t* out);
// "30" or "30s", "500ms", "5m" as milliseconds; false when malformed.
bool parseDuration(std::string_view text, std::uint64_t* outMs);
// "PORT", "HOST:PORT", "[IPV6]:PORT"; false when malformed.  The host is
// empty when only a port was given.
bool splitHostPort(std::string_view text, std::string* host, std::uint16_t* port);

}  // namespace morv::mllp
