// Base64 and hexadecimal encoding and decoding, checked by hand on small
// cases and against the coreutils `base64` tool on random files.
#include "engine/transform/base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace morv {
namespace {

// Each case is encoded, then decoded back. Lengths 0 to 4 cover two, one and no padding
// characters. Example: "a" is 0x61, whose bits 011000 01 make 'Y' and, padded with zeros, 'Q',
// then "==".
TEST(Base64, EncodesGroupsOfThreeWithPadding) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text) << c.bytes;
    std::string back;
    const DecodeResult r = DecodeBase64(c.text, &back);
    EXPECT_EQ(r.status, DecodeStatus::kOk) << c.text;
    EXPECT_EQ(back, c.bytes) << c.text;
  }
}

// The return value counts the input bytes consumed; only whole four-character groups are written,
// so a limit too small for one group writes nothing and returns 0.
TEST(Base64, EncodingStopsAtTheLimitWithWholeGroups) {
  std::string out = "xy";
  EXPECT_EQ(AppendBase64("abcdefgh", &out, 10), 6u);  // two groups fit behind "xy"
  EXPECT_EQ(out, "xyYWJjZGVm");
  out.clear();
  EXPECT_EQ(AppendBase64("abc", &out, 3), 0u);
  EXPECT_EQ(out, "");
}

// Line breaks are skipped, padding ends the data and anything after it is ignored, and a last
// group without padding is accepted. On a lone trailing character or a bad one, decoding stops
// with the bytes of the whole groups before it.
TEST(Base64, DecodingSkipsLineBreaksEndsAtPaddingAndStopsAtABadCharacter) {
  const struct {
    std::string text;
    DecodeStatus status;
    std::string bytes;
  } cases[] = {
      {"YWJj\r\nZA==", DecodeStatus::kOk, "abcd"},
      {"YW\nJj", DecodeStatus::kOk, "abc"},
      {"YQ==YWJj", DecodeStatus::kOk, "a"},     // the padding ends the data
      {"YWI=", DecodeStatus::kOk, "ab"},
      {"YQ=", DecodeStatus::kOk, "a"},          // "=" third ends it already
      {"YWI", DecodeStatus::kOk, "ab"},         // a last group without padding
      {"YQ", DecodeStatus::kOk, "a"},
      {"YWJjZ", DecodeStatus::kIncomplete, "abc"},
      {"YWJj*ZA==", DecodeStatus::kInvalidCharacter, "abc"},
      {"YW Jj", DecodeStatus::kInvalidCharacter, ""},
      {"=QQQ", DecodeStatus::kInvalidCharacter, ""},
      {"Y=QQ", DecodeStatus::kInvalidCharacter, ""},
      {"", DecodeStatus::kOk, ""},
  };
  for (const auto& c : cases) {
    std::string bytes;
    EXPECT_EQ(DecodeBase64(c.text, &bytes).status, c.status) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
  std::string bytes;
  // position is the index of the offending character: '*' is at index 4.
  EXPECT_EQ(DecodeBase64("YWJj*", &bytes).position, 4u);
}

TEST(Base64, LinesOf76CharactersDecodeLikeTheUnbrokenText) {
  std::string data;
  // The bytes i*7+3, cut to a char, run through many different values.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7 + 3));
  const std::string whole = Base64Encode(data);
  std::string broken;
  // Cuts the text into 76-character lines, each ended by CR LF; both forms must decode to the same
  // bytes.
  for (std::size_t i = 0; i < whole.size(); i += 76) broken += whole.substr(i, 76) + "\r\n";
  std::string a, b;
  ASSERT_EQ(DecodeBase64(whole, &a).status, DecodeStatus::kOk);
  ASSERT_EQ(DecodeBase64(broken, &b).status, DecodeStatus::kOk);
  EXPECT_EQ(a, data);
  EXPECT_EQ(b, data);
}

TEST(Hex, TwoLowercaseDigitsPerByteAndBack) {
  std::string out;
  // Each byte becomes two lowercase digits: 0xa4 becomes "a4" and '@' becomes "40".
  AppendHex(std::string("\x00\x0f\xa4@", 4), &out);
  EXPECT_EQ(out, "000fa440");
  const struct {
    std::string text;
    DecodeStatus status;
    std::string bytes;
  } cases[] = {
      {"000fA440", DecodeStatus::kOk, std::string("\x00\x0f\xa4@", 4)},
      {"41\r\n42", DecodeStatus::kOk, "AB"},
      {"414", DecodeStatus::kIncomplete, "A"},
      {"41g2", DecodeStatus::kInvalidCharacter, "A"},
  };
  for (const auto& c : cases) {
    std::string bytes;
    EXPECT_EQ(DecodeHex(c.text, &bytes).status, c.status) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

// Random files of many sizes: our encoding equals `base64 -w0`, the tool
// decodes ours back, and we decode the tool's 76-character lines (LF and
// CR LF) back to the bytes.
TEST(Base64, AgreesWithTheCoreutilsToolInBothDirections) {
  // The test is skipped when the tool cannot run.
  if (std::system("base64 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no base64 tool";
  test::TempFolder dir;
  std::vector<std::size_t> sizes;
  // Every size up to 260, steps of 249 from 300, and some sizes next to group boundaries; the
  // fixed seed makes the data the same on every run.
  for (std::size_t n = 0; n <= 260; ++n) sizes.push_back(n);
  for (std::size_t n = 300; n <= 10002; n += 249) sizes.push_back(n);
  for (std::size_t n : {747u, 748u, 749u, 750u, 996u, 4096u, 9999u, 10000u}) sizes.push_back(n);
  std::mt19937 random(20261213);
  std::vector<std::string> data(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    data[i].resize(sizes[i]);
    for (char& c : data[i]) c = static_cast<char>(random() & 0xFF);
    dir.write("f" + std::to_string(i) + ".bin", data[i]);
    dir.write("f" + std::to_string(i) + ".ours", Base64Encode(data[i]));
  }
  // For each .bin file the shell writes the tool's unbroken (.w0) and 76-column (.w76) encodings,
  // plus its decoding of our text (.back); the first failing command ends the script with 1.
  const std::string script =
      "cd '" + dir.path() + "' && for f in *.bin; do b=${f%.bin}; "
      "base64 -w0 \"$f\" > \"$b.w0\" && base64 -w76 \"$f\" > \"$b.w76\" && "
      "base64 -d \"$b.ours\" > \"$b.back\" || exit 1; done";
  ASSERT_EQ(std::system(script.c_str()), 0);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE("size " + std::to_string(sizes[i]));
    const std::string name = "f" + std::to_string(i);
    EXPECT_EQ(Base64Encode(data[i]), dir.read(name + ".w0"));
    EXPECT_EQ(dir.read(name + ".back"), data[i]);
    const std::string lines = dir.read(name + ".w76");
    std::string crlf;
    // Puts a CR before each LF, giving the same lines with CR LF endings.
    for (char c : lines) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    for (const std::string& text : {lines, crlf}) {
      std::string bytes;
      EXPECT_EQ(DecodeBase64(text, &bytes).status, DecodeStatus::kOk);
      EXPECT_EQ(bytes, data[i]);
    }
  }
}

}  // namespace
}  // namespace morv

namespace morv {
namespace {

// Random text: decoding stops inside the text and never yields more than
// three bytes per four Base64 characters, or one byte per two hex digits.
TEST(Base64, RandomTextDecodesSafely) {
  // The alphabet mixes valid Base64 and hex characters with line breaks, padding and characters
  // that are invalid in both.
  const std::string alphabet = "ABCDEFabcdef0123+/=\r\n*- ";
  std::mt19937 random(77);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const std::size_t n = random() % 40;
    for (std::size_t i = 0; i < n; ++i) text += alphabet[random() % alphabet.size()];
    std::string bytes;
    const DecodeResult r = DecodeBase64(text, &bytes);
    ASSERT_LE(r.position, text.size());
    // Three bytes per full group of four, plus at most two from a trailing partial group: seven
    // characters allow 1*3+2 = 5 bytes.
    ASSERT_LE(bytes.size(), (text.size() / 4) * 3 + 2) << text;
    std::string hexBytes;
    const DecodeResult h = DecodeHex(text, &hexBytes);
    ASSERT_LE(h.position, text.size());
    // Each decoded byte needs two hex digits, so n characters give at most n/2 bytes.
    ASSERT_LE(hexBytes.size(), text.size() / 2) << text;
  }
}

}  // namespace
}  // namespace morv
