// Directory-search patterns matched the way Windows matches them.
//
// Windows rewrites a search pattern before matching: '?' may match nothing
// at a dot or at the end of the name ("???.TXT" finds "A.TXT"); a '*' before
// a dot stops at the name's last dot ("*." finds only names without an
// extension); a dot before '*', before '?' or at the end may match the end
// of a name ("*.*" and "A*.*" find "A" as well).  Letters compare without
// regard to case.
#include <string_view>
#include <vector>

#include "platform/native.h"
#include "platform/path.h"

namespace morv::platform {

namespace {

enum class Kind { kChar, kStar, kStarToLastDot, kQuestion, kDot };

struct Token {
  Kind kind;
  char c;
};

std::vector<Token> tokenize(std::string_view pattern) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    bool last = i + 1 == pattern.size();
    if (c == '?') {
      tokens.push_back({Kind::kQuestion, c});
    } else if (c == '*') {
      // Runs of stars match what one star matches.
      if (!tokens.empty() && tokens.back().kind == Kind::kStar && next != '.') continue;
      tokens.push_back({next == '.' ? Kind::kStarToLastDot : Kind::kStar, c});
    } else if (c == '.' && (last || next == '*' || next == '?')) {
      tokens.push_back({Kind::kDot, c});
    } else {
      tokens.push_back({Kind::kChar, internal::upperAscii(c)});
    }
  }
  return tokens;
}

}  // namespace

bool matchPattern(std::string_view pattern, std::string_view name) {
  const std::vector<Token> tokens = tokenize(pattern);
  const std::size_t n = name.size();
  const std::size_t lastDot = name.rfind('.');
  // after[j]: the tokens from i+1 on match name[j..]; here[j]: tokens from i
  // on match name[j..].  Filled from the last token backwards, one row at a
  // time, so memory stays linear in the name's length.
  std::vector<char> after(n + 1, 0), here(n + 1, 0);
  after[n] = 1;
  for (std::size_t t = tokens.size(); t-- > 0;) {
    const Token& token = tokens[t];
    for (std::size_t j = n + 1; j-- > 0;) {
      bool ok = false;
      bool atEnd = j == n;
      switch (token.kind) {
        case Kind::kChar:
          ok = !atEnd && internal::upperAscii(name[j]) == token.c && after[j + 1];
          break;
        case Kind::kStar:
          ok = after[j] || (!atEnd && here[j + 1]);
          break;
        case Kind::kStarToLastDot:
          ok = after[j] || (!atEnd && j != lastDot && here[j + 1]);
          break;
        case Kind::kQuestion:
          ok = (atEnd || name[j] == '.') ? after[j] : after[j + 1];
          break;
        case Kind::kDot:
          ok = atEnd ? after[j] : (name[j] == '.' && after[j + 1]);
          break;
      }
      here[j] = ok ? 1 : 0;
    }
    after.swap(here);
  }
  return after[0] != 0;
}

}  // namespace morv::platform
