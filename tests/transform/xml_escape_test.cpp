// Escaping of element text and attribute values, and the way back.
#include "engine/transform/xml_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace morv {
namespace {

TEST(EscapeXmlElementText, EscapesMarkupOrWrapsItInCdata) {
  const struct {
    std::string text;
    bool escapeOn;
    std::string expected;
    int cdata;
  } cases[] = {
      {"a&b<c", true, "a&amp;b&lt;c", 0},
      {"a&amp;b", true, "a&amp;b", 0},  // already escaped: not escaped twice
      {"a&lt;b", true, "a&amp;lt;b", 0},
      {"x>y 'q' \"d\"", true, "x&gt;y &apos;q&apos; &quot;d&quot;", 0},
      {"\xA4\x40", true, "&#xa440;", 0},          // a two-byte character
      {"ab\xE9", true, "ab&#xe9;", 0},            // a last high byte has no partner
      {"a&b", false, "<![CDATA[a&b]]>", 1},
      {"abc", false, "abc", 0},
      {"abc", true, "abc", 0},
      {"<![CDATA[a&b]]>", true, "<![CDATA[a&b]]>", 0},  // prepared already
      {"<![x&", false, "<![x&", 0},
      // A "]]>" inside the text would end the section early.
      {"a]]>b&", false, "<![CDATA[a]]]]><![CDATA[>b&]]>", 1},
      {"", true, "", 0},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(EscapeXmlElementText(&t, c.escapeOn), c.cdata) << c.text;
    EXPECT_EQ(t, c.expected) << c.text;
  }
}

TEST(EscapeXmlElementText, LongTextsStayAsTheyAreAndTheResultNeverCutsAnEntity) {
  std::string long988(988, '&');
  std::string t = long988;
  EXPECT_EQ(EscapeXmlElementText(&t, true), 0);
  EXPECT_EQ(t, long988);
  t = long988;
  EXPECT_EQ(EscapeXmlElementText(&t, false), 0);  // not wrapped either
  EXPECT_EQ(t, long988);

  // 987 characters escape, but only whole entities up to 1000 characters.
  t = std::string(987, '&');
  EscapeXmlElementText(&t, true);
  EXPECT_EQ(t.size(), 1000u);  // 200 times "&amp;"
  EXPECT_EQ(t.substr(t.size() - 5), "&amp;");
  t = "ab" + std::string(985, '<');
  EscapeXmlElementText(&t, true);
  EXPECT_LE(t.size(), kXmlTextLimit);
  EXPECT_EQ(t.substr(t.size() - 4), "&lt;");  // 2 + 249 * 4 = 998: the next would pass
  EXPECT_EQ(t.size(), 998u);
}

TEST(EscapeXmlAttributeValue, KeepsEmbeddedAttributeQuotesAndEscapesTheRest) {
  const struct {
    std::string text;
    std::string expected;
    int escaped;
  } cases[] = {
      {"plain", "plain", 0},
      {"a=\"1\" b= \"2\"", "a=\"1\" b= \"2\"", 0},
      {"say \"hi\"", "say &quot;hi&quot;", 1},
      {"x=\"a<b\"", "x=\"a&lt;b\"", 1},
      {"a&b&amp;c", "a&amp;b&amp;c", 1},
      {"it's >", "it&apos;s &gt;", 1},
      {"<![CDATA[x]]>", "<![CDATA[x]]>", 0},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(EscapeXmlAttributeValue(&t) != 0, c.escaped != 0) << c.text;
    EXPECT_EQ(t, c.expected) << c.text;
  }
  std::string t(900, '\'');  // 900 entities of 6 characters: stops at 994
  EscapeXmlAttributeValue(&t);
  EXPECT_EQ(t.size(), 990u);
}

TEST(EscapeXmlEntities, EscapesEveryMarkupCharacter) {
  EXPECT_EQ(EscapeXmlEntities("a\"b'c<d>e&f&amp;"), "a&quot;b&apos;c&lt;d&gt;e&amp;f&amp;");
}

TEST(UnescapeXmlEntities, RestoresTheFourEntitiesOutsideXmlOnly) {
  std::string t = "a&gt;b&lt;c&amp;d&quot;e&apos;f&amp";
  UnescapeXmlEntities(&t, true);
  EXPECT_EQ(t, "a&gt;b&lt;c&amp;d&quot;e&apos;f&amp");
  UnescapeXmlEntities(&t, false);
  EXPECT_EQ(t, "a>b<c&d\"e&apos;f&amp");
  t = "&amp;lt;";  // one pass: the result is not read again
  UnescapeXmlEntities(&t, false);
  EXPECT_EQ(t, "&lt;");
}

}  // namespace
}  // namespace morv
