/*
 * Builds the text of test mappings and lists the files a conversion left in OUT. mappingHeader and
 * fieldSection only join strings, so nothing checks the text until it is built into a mapping.
 */
#include "tests/support/conversion_fixture.h"

#include <algorithm>
#include <filesystem>

namespace morv::test {

std::vector<std::string> ConversionFixture::outputs() const {
  std::vector<std::string> names;
  std::error_code ec;
  // If OUT cannot be listed, ec is set and the iterator is the end iterator, so the result is an
  // empty list instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(temp.file("OUT"), ec)) {
    const std::string n = e.path().filename().string();
    if (n != ".keep") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string mappingHeader(int outputFormat, std::string_view extra) {
  std::string s = "[mapping]\n[inbound]\ninput_path = C:\\NOWHERE\\*.TXT\ninput_layout = 0\n";
  s += "write_out = yes\noutput_format = " + std::to_string(outputFormat) + "\n";
  s += extra;
  s += "\n";
  return s;
}

std::string fieldSection(std::string_view name, int length, std::string_view rules,
                         std::string_view label) {
  std::string s = "[field " + std::string(name) + "]\nlength = " + std::to_string(length) + "\n";
  s += "roles = write_out_in\n";
  if (!label.empty()) s += "label = " + std::string(label) + "\n";
  if (!rules.empty()) {
    s += "rules in =\n";
    std::string_view r = rules;
    // Each rule line goes under "rules in =" indented four spaces. A trailing newline adds no
    // empty line: "a\nb" and "a\nb\n" both give the two lines "a" and "b".
    while (!r.empty()) {
      const std::size_t nl = r.find('\n');
      s += "    " + std::string(r.substr(0, nl)) + "\n";
      r = nl == std::string_view::npos ? std::string_view() : r.substr(nl + 1);
    }
  }
  return s + "\n";
}

}  // namespace morv::test
