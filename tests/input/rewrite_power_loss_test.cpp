// Inputs rewritten in place before they are read (the ASTM segment names,
// Unicode input, the character replacement) cut by a power loss at every one
// of their mutating calls in turn (see tests/support/crash_loop.h):
// afterwards the input's name holds the whole old input or the whole
// rewritten one, never neither and never a mix, and a rewrite that
// completed is the one that survives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/codepage.h"
#include "tests/input/input_fixture.h"
#include "tests/support/crash_loop.h"

namespace morv {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RewritePowerLoss : public test::InputFixture {
 protected:
  // Runs `rewrite` over `before` at every crash point; `after` is what a
  // complete rewrite gives.
  void check(const std::string& name, const std::string& before, const std::string& after,
             const std::function<void(const std::string& path)>& rewrite) {
    const std::string folder = dir.file("IN");
    const std::string path = folder + "/" + name;
    test::CrashLoop loop;
    loop.root = folder;
    loop.prepare = [&] {
      fs::remove_all(folder);
      fs::create_directories(folder);
      std::ofstream(path, std::ios::binary) << before;
    };
    loop.work = [&] { rewrite(path); };
    loop.check = [&](bool completed) {
      ASSERT_TRUE(fs::exists(path)) << "the input's name holds an input";
      const std::string now = slurp(path);
      if (completed) {
        EXPECT_EQ(now, after) << "a complete rewrite was made durable";
      } else {
        EXPECT_TRUE(now == before || now == after) << now.size() << " bytes";
      }
    };
    EXPECT_GT(test::runCrashLoop(loop), 2);
  }
};

TEST_F(RewritePowerLoss, AstmInputIsTheOldOrTheRewrittenOne) {
  check("A.ASTM", "H|\\^&|||\rP|1|PAT1\rL|1\r", "YYH|\\^&|||\rYYP|1|PAT1\rYYL|1\r",
        [&](const std::string& path) { (void)RewriteAstmInput(readerContext(pass), path); });
}

TEST_F(RewritePowerLoss, UnicodeInputIsTheOldOrTheConvertedOne) {
  std::string wide;
  ASSERT_TRUE(platform::ansiToUtf16le("NAME=Jones\r\n", true, &wide).isOk());
  check("U.NVP", wide, "NAME=Jones\r\n",
        [&](const std::string& path) { (void)ConvertUnicodeInput(readerContext(pass), path); });
}

TEST_F(RewritePowerLoss, ReplacedCharactersAreAllOldOrAllNew) {
  check("R.TXT", "a;b;c;" + std::string(3 * kReplaceChunk, ';'),
        "a|b|c|" + std::string(3 * kReplaceChunk, '|'),
        [&](const std::string& path) {
          (void)ReplaceCharacterInInput(readerContext(pass), path, ';', '|');
        });
}

}  // namespace
}  // namespace morv
