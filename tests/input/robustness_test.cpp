// Every reader over random inputs drawn from an alphabet rich in the bytes
// the readers treat specially: whatever they locate lies inside the input.
// (The sanitizer build runs this too, so reads out of bounds fail it.)
#include <random>

#include "engine/rules/condition_list.h"
#include "tests/input/input_fixture.h"

namespace morv::test {
namespace {

class RobustnessTest : public InputFixture {};

TEST_F(RobustnessTest, RandomInputsStayInBounds) {
  const std::string alphabet = std::string("MSHPIDOBX|^~\\&\r\n<>/![]CDATA=:,\"\t #0123 ", 40) +
                               std::string("\0\x81\xff", 3);
  std::mt19937 random(12345);
  const std::vector<std::string> names = {"MSH_3", "PID_3", "PID_3_1", "PID_3_2_1", "OBX_5",
                                          "002_5", "MSH", "A", "CDATA", "D", "P", "SH_1"};
  const int layouts[] = {kLayoutHl7, kLayoutNameValue, kLayoutXml, kLayoutUserDelimited,
                         kLayoutRowByColumn};
  pass.mapping.formatBlock.setText(mpr::format::kInputSeparator.of(InputSet::kPrimary), 6, "=");
  for (int round = 0; round < 150; ++round) {
    std::string data(static_cast<std::size_t>(random() % 3000), ' ');
    for (char& c : data) c = alphabet[random() % alphabet.size()];
    const std::string path = input("R.IN", data);
    for (int layout : layouts) {
      fields(names, layout != kLayoutHl7);
      ASSERT_EQ(ReadInputLayout(readerContext(pass), layout, path), ReadOutcome::kRead);
      for (const auto& e : pass.mapping.fieldTable.entries()) {
        if (e.inputPosition < 0) continue;
        EXPECT_GE(e.inputLength, 0) << e.name;
        EXPECT_LE(static_cast<std::size_t>(e.inputPosition) + e.inputLength, data.size())
            << e.name << " layout " << layout << " round " << round;
      }
    }
    // The element lookup and the matchers on the same bytes.
    std::string value;
    for (const char* name : {"PID_3", "MSH_2", "PID_3_2_1", "X_99_99_99"}) {
      LookupHl7Element(readerContext(pass), data, name, &value);
      EXPECT_LE(value.size(), data.size());
    }
    const std::string pattern = data.substr(0, std::min<std::size_t>(data.size(), 12));
    MatchWild(pattern, data);
    MatchAlternatives(pattern, data);
  }
}

}  // namespace
}  // namespace morv::test
