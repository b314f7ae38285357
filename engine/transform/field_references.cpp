// Field-reference templates and the keywords that record line templates.
#include "engine/transform/field_references.h"

#include <vector>

#include "engine/rules/field_rules.h"
#include "engine/rules/keyword_registry.h"
#include "engine/rules/mapping_context.h"
#include "engine/transform/variables.h"
#include "engine/transform/xml_escape.h"
#include "platform/path.h"

namespace morv {
namespace {

using platform::startsWithIgnoreCase;

// Matched without regard to case. Only the "<" and the closing ">" are dropped, so the text "VV_n"
// stays in the template for ExpandVariables to find at the end.
constexpr std::string_view kVariableToken = "<VV_";
constexpr std::string_view kCountToken = "<LEN:";
constexpr std::string_view kCountPlaceholder = "<CT>";
// Tokens of line templates and dictionaries that the later writers fill.
constexpr std::string_view kPassThroughTokens[] = {"<VALUE>", "<NAME>", "<DIC_NAME>"};
// A value opened with this (any case) loses it. The close marker is removed only when it ends the
// value.
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

// The result as pieces: the template's own text (which the variable
// expansion may rewrite) and the values read for references (which it must
// never touch: a stored value is data, not a template).
struct Piece {
  std::string text;
  // True for a value read for a reference, false for the template's own text. finish() expands
  // only the pieces where this is false.
  bool value;
};

// Collects the result as pieces while counting characters against the `size_` limit. The limit is
// applied again in finish(), because variable expansion can change the length of template text.
class Builder {
 public:
  explicit Builder(std::size_t size) : size_(size) {}

  // Characters appended so far, not the limit.
  std::size_t size() const { return used_; }
  bool room(std::size_t n) const { return used_ + n <= size_; }

  // Goes character by character, so template text is cut at the exact point where room runs out.
  // Consecutive template characters share one piece, and a new piece starts after a value.
  void templateText(std::string_view text) {
    for (const char c : text) {
      if (!room(1)) return;
      if (pieces_.empty() || pieces_.back().value) pieces_.push_back(Piece{{}, false});
      pieces_.back().text.push_back(c);
      ++used_;
    }
  }
  // A value goes in whole or not at all.
  void value(std::string_view text) {
    // A value that does not fit is dropped, but shorter template text after it can still fit. For
    // example, with size 10 and 8 used, "abc" needs 3 of the 2 left and is skipped.
    if (text.empty() || !room(text.size())) return;
    pieces_.push_back(Piece{std::string(text), true});
    used_ += text.size();
  }

  // Rebuilds the text in piece order, handing each template piece only the room still left (`size_
  // - out.size()`).
  std::string finish(const RuleVariables* vars, bool expandVariables) const {
    std::string out;
    for (const Piece& p : pieces_) {
      if (p.value) {
        // Checked again here because expanding earlier template text may have used more room than
        // was counted when the value was added.
        if (out.size() + p.text.size() <= size_) out += p.text;
      } else if (expandVariables && vars != nullptr) {
        out += ExpandVariables(*vars, p.text, size_ - out.size());
      } else {
        out += p.text.substr(0, size_ - out.size());
      }
    }
    return out;
  }

 private:
  std::size_t size_;
  std::size_t used_ = 0;
  std::vector<Piece> pieces_;
};

// Stops at the first character it must keep. For "ab \r\n " with keepCrLf set, only the final
// blank goes, leaving "ab \r\n".
void trimValue(std::string* v, bool keepCrLf) {
  while (!v->empty()) {
    const char c = v->back();
    if (c == ' ' || c == '\t' || (!keepCrLf && (c == '\r' || c == '\n'))) {
      v->pop_back();
    } else {
      break;
    }
  }
}

// An XML value: a CDATA section is opened up, then the value is escaped
// for where it stands.
std::string xmlValue(std::string v, bool inQuotes, bool escapeOn) {
  if (startsWithIgnoreCase(v, kCdataOpen)) {
    v.erase(0, kCdataOpen.size());
    if (v.size() >= kCdataClose.size() &&
        v.compare(v.size() - kCdataClose.size(), kCdataClose.size(), kCdataClose) == 0) {
      v.resize(v.size() - kCdataClose.size());
    }
  }
  // Inside an attribute's quotes, entity escaping is always applied. Elsewhere the value is
  // escaped as element text, subject to `escapeOn`.
  if (inQuotes) return EscapeXmlEntities(v);
  (void)EscapeXmlElementText(&v, escapeOn);
  return v;
}

bool isPassThrough(std::string_view rest) {
  for (std::string_view token : kPassThroughTokens) {
    if (startsWithIgnoreCase(rest, token)) return true;
  }
  return false;
}

}  // namespace

std::string ExpandFieldReferences(std::string_view templ, std::size_t size,
                                  const FieldReferenceMode& mode, const FieldValueReader& read,
                                  const RuleVariables* vars) {
  Builder out(size);
  // Set by the first "<VV_" token. Only then does finish() run the variable expansion.
  bool variables = false;
  bool open = false;          // a reference is open
  std::size_t openAt = 0;     // ... at this "<"
  bool elementLtSeen = false; // XML: the element's own "<" was met
  char quote = '\0';          // XML: the quote of the attribute value we are in

  // An unclosed "<" and what followed it are plain text.
  auto flushOpen = [&](std::size_t upTo) {
    // `upTo` is where the next "<" begins or the template's end. The unclosed reference's text
    // from its "<" up to there is kept as template text.
    if (open) out.templateText(templ.substr(openAt, upTo - openAt));
    open = false;
  };
  auto plain = [&](std::string_view text) {
    if (mode.xml) {
      for (const char c : text) {
        // The first quote opens and only the same kind closes, so in a="x'y" the apostrophe is
        // ignored. Text inside an open reference never reaches plain(), so it is never counted
        // here.
        if (c == '"' || c == '\'') quote = quote == '\0' ? c : (quote == c ? '\0' : quote);
      }
    }
    out.templateText(text);
  };

  std::size_t i = 0;
  bool stopped = false;
  while (i < templ.size() && !stopped) {
    const char c = templ[i];
    const std::string_view rest = templ.substr(i);
    if (c == '<') {
      // A new "<" gives up any reference still open. In "<A <B>", "<A " stays as text and B is
      // read.
      flushOpen(i);
      if (startsWithIgnoreCase(rest, kVariableToken)) {
        // "<VV_3>" leaves "VV_3" for the variable expansion at the end.
        const std::size_t close = templ.find('>', i);
        const std::size_t end = close == std::string_view::npos ? templ.size() : close;
        out.templateText("VV_");
        out.templateText(templ.substr(i + kVariableToken.size(), end - i - kVariableToken.size()));
        variables = true;
        i = close == std::string_view::npos ? templ.size() : close + 1;
        continue;
      }
      if (startsWithIgnoreCase(rest, kCountToken)) {
        // "<LEN:n>" is copied through with its ">". If unclosed, it runs to the end.
        const std::size_t close = templ.find('>', i);
        const std::size_t end = close == std::string_view::npos ? templ.size() : close + 1;
        plain(templ.substr(i, end - i));
        i = end;
        continue;
      }
      if (startsWithIgnoreCase(rest, kCountPlaceholder)) {
        plain(rest.substr(0, kCountPlaceholder.size()));
        i += kCountPlaceholder.size();
        continue;
      }
      // Only the "<" is emitted here. The rest ("NAME>", ">" of "<>") then passes through as
      // ordinary characters, since no reference is open.
      const bool empty = rest.size() > 1 && rest[1] == '>';
      if (empty || isPassThrough(rest)) {
        plain(rest.substr(0, 1));
        ++i;
        continue;
      }
      // The first "<" that matched no token above belongs to the XML element.
      if (mode.xml && !elementLtSeen) {
        // The start text's own "<" opens the element, not a reference.
        elementLtSeen = true;
        plain(rest.substr(0, 1));
        ++i;
        continue;
      }
      open = true;
      openAt = i;
      ++i;
      continue;
    }
    if (c == '>' && open) {
      const std::string_view name = templ.substr(openAt + 1, i - openAt - 1);
      open = false;
      // Without a reader, every reference reads as empty.
      std::string v = read ? read(name, size) : std::string();
      // The value is cut to the limit before trimming and escaping.
      if (v.size() > size) v.resize(size);
      trimValue(&v, mode.keepTrailingCrLf);
      // Whether the reference stands inside quotes is decided by the quote state at this point.
      if (mode.xml) v = xmlValue(std::move(v), quote != '\0', mode.xmlEscapeOn);
      // The test applies after trimming and escaping. Breaking here also skips the final
      // flushOpen.
      if (v.empty() && mode.stopOnEmpty) {
        stopped = true;
        break;
      }
      out.value(v);
      ++i;
      continue;
    }
    // Characters inside an open reference are held back. They come back through flushOpen only if
    // the reference is never closed.
    if (!open) plain(rest.substr(0, 1));
    ++i;
  }
  if (!stopped) flushOpen(templ.size());
  return out.finish(vars, variables);
}

// A variable name is tried first, then GETKEEP (any case), then the row's column. A column named
// like a variable is therefore never read.
std::string ReadFieldOrKeepValue(RuleEnv& env, std::string_view name, std::size_t size) {
  const RuleVariables& vars = env.mapping.variables;
  std::string v;
  if (const std::string* variable = namedVariable(vars, name); variable != nullptr) {
    v = *variable;
  } else if (platform::equalsIgnoreCase(name, "GETKEEP")) {
    v = vars.keptInput;
  } else {
    v = env.conversion.storedValueByName(name, size);
  }
  if (v.size() > size) v.resize(size);
  return v;
}

std::string ExpandFieldReferencesForRule(RuleEnv& env, std::string_view templ, std::size_t size,
                                         bool stopOnEmpty, bool xml) {
  FieldReferenceMode mode;
  mode.xml = xml;
  // Escaping of data is looked up only in XML mode, for the active set.
  mode.xmlEscapeOn = xml && env.mapping.formatBlock.xmlEscapeData(env.mapping.activeSet());
  mode.stopOnEmpty = stopOnEmpty;
  mode.keepTrailingCrLf = env.mapping.dontAutoTrimCrLf;
  // Captures `env` by reference, so the reader is valid only for this call.
  const FieldValueReader read = [&env](std::string_view name, std::size_t n) {
    return ReadFieldOrKeepValue(env, name, n);
  };
  return ExpandFieldReferences(templ, size, mode, read, &env.mapping.variables);
}

void InstallFieldReferenceExpander(RuleHooks& hooks) {
  hooks.expandFieldReferences = [](std::string_view templ, std::size_t size, bool stopOnEmpty,
                                   RuleEnv& env) {
    // Always plain mode: the XML argument is left at its default.
    return ExpandFieldReferencesForRule(env, templ, size, stopOnEmpty);
  };
}

namespace {

// OUTREPEATNVPLINES and OUTREPEATNVPLINES2.
template <bool kSecondForm>
void repeatNvpLines(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  RuleSwitches& sw = env.conversion.switches;
  // Empty references simply vanish here (stopOnEmpty is false), and the result is cut to
  // kLineTemplateSize.
  sw.repeatNvpLineTemplate = ExpandFieldReferencesForRule(env, step.value, kLineTemplateSize, false);
  // The first form does not reset a flag an earlier OUTREPEATNVPLINES2 set.
  if (kSecondForm) sw.repeatNvpSecondForm = true;
}

// OUTREPEATLINES (mode 1), OUTREPEATLINES2 (2), OUTREPEATLINESGDT (3).
template <int kMode>
void repeatLines(const RuleStep& step, FieldRuleState&, RuleEnv& env) {
  // OUTREPEATLINES4XML shares the prefix but belongs to the XML output,
  // which reads its argument itself.
  if (startsWithIgnoreCase(step.key, "OUTREPEATLINES4XML")) return;
  RuleSwitches& sw = env.conversion.switches;
  sw.repeatLineTemplate = ExpandFieldReferencesForRule(env, step.value, kLineTemplateSize, false);
  // The mode number (1, 2 or 3) is fixed by the template argument bound for each key.
  sw.repeatLineMode = kMode;
}

}  // namespace

void RegisterFieldReferenceKeywords(KeywordRegistry& registry) {
  registry.bind("OUTREPEATNVPLINES2", repeatNvpLines<true>);
  registry.bind("OUTREPEATNVPLINES", repeatNvpLines<false>);
  registry.bind("OUTREPEATLINES", repeatLines<1>);
  registry.bind("OUTREPEATLINES2", repeatLines<2>);
  registry.bind("OUTREPEATLINESGDT", repeatLines<3>);
}

}  // namespace morv
