// Replays every fuzz target's committed seeds and findings (tests/fuzz/seeds
// /<target>, tests/fuzz/corpus/<target>) through the same body that libFuzzer
// drives, so a finding that was fixed stays fixed in every build, the
// sanitizer build included.  A body aborts on a broken promise, which fails
// the test program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/fuzz_bodies.h"

namespace morv::fuzz {
namespace {

namespace fs = std::filesystem;
using Body = int (*)(const std::uint8_t*, std::size_t);

// Feeds each file of the target's seed and finding folders to `body`;
// returns how many files it fed.
int replay(const std::string& target, Body body) {
  int fed = 0;
  for (const char* folder : {"tests/fuzz/seeds/", "tests/fuzz/corpus/"}) {
    const fs::path dir = fs::path(MORV_SOURCE_DIR) / (folder + target);
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      SCOPED_TRACE(e.path().string());
      std::ifstream in(e.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
      ++fed;
    }
  }
  return fed;
}

TEST(FuzzReplay, Hl7Input) { EXPECT_GE(replay("hl7_input", hl7::FuzzOne), 3); }
TEST(FuzzReplay, TextInput) { EXPECT_GE(replay("text_input", text::FuzzOne), 9); }
TEST(FuzzReplay, Dbf) { EXPECT_GE(replay("dbf", dbf::FuzzOne), 2); }
TEST(FuzzReplay, Loaders) { EXPECT_GE(replay("loaders", loaders::FuzzOne), 7); }

}  // namespace
}  // namespace morv::fuzz
