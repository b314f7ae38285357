// Every value is written with its field's width, below 150 and at 150 and
// above alike: a table over field lengths 149, 150, 151 and 300, with values
// shorter than, as long as and longer than the field, as read from the input
// and as lengthened by a field rule, through the `morv` program (name-value
// input and output).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace morv {
namespace {

constexpr char kMapping[] = "C:\\MAP\\WIDTH.MPR";

struct Field {
  std::string name;
  int length;
  std::size_t valueLength;  // as read from the input
  bool lengthened;          // a rule adds kAdded characters
};

constexpr std::size_t kAdded = 20;

TEST(FieldWidth, ValuesAreWrittenWithTheirFieldsWidthAtEveryLength) {
  std::vector<Field> fields;
  for (int length : {149, 150, 151, 300}) {
    const std::size_t l = static_cast<std::size_t>(length);
    for (std::size_t valueLength : {l - 10, l, l + 50}) {
      for (bool lengthened : {false, true}) {
        fields.push_back({"F" + std::to_string(length) + "_" + std::to_string(valueLength) +
                              (lengthened ? "R" : ""),
                          length, valueLength, lengthened});
      }
    }
  }
  std::string mapping =
      "[mapping]\nno_db = yes\n[inbound]\ninput_path = C:\\IN\\*.TXT\ninput_layout = 1\n"
      "output_path = C:\\OUT\\*.OUT\nwrite_out = yes\noutput_format = 1\n"
      "output_separator = =\noutput_same_name_as_input = yes\n";
  std::string input;
  for (const Field& f : fields) {
    mapping += "[field " + f.name + "]\nlabel = " + f.name + "\nlength = " +
               std::to_string(f.length) + "\nroles = write_out_in\n";
    if (f.lengthened) mapping += "rules in =\n    ADDINBOTTOM=" + std::string(kAdded, 'z') + "\n";
    input += f.name + "=" + std::string(f.valueLength, 'v') + "\r\n";
  }
  test::EngineFixture fx;
  ASSERT_TRUE(fx.buildMapping(mapping, kMapping));
  fx.write("C:\\OUT\\README", "");
  fx.write("C:\\IN\\W.TXT", input);
  ASSERT_EQ(fx.runMorv({kMapping}).exitCode, 0);
  const std::string out = fx.read("C:\\OUT\\W.OUT");
  ASSERT_FALSE(out.empty()) << fx.dayLog();
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    const std::string made =
        std::string(f.valueLength, 'v') + (f.lengthened ? std::string(kAdded, 'z') : "");
    const std::string expected = made.substr(0, static_cast<std::size_t>(f.length));
    const std::string line = "\r\n" + f.name + "=" + expected + "\r\n";
    EXPECT_NE(("\r\n" + out).find(line), std::string::npos)
        << "written: " << out.substr(0, 200);
  }
}

}  // namespace
}  // namespace morv
