// Message boxes on a terminal, or answered by their default without one.
#include "platform/message_box.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace morv::platform {

namespace {

struct Choice {
  Answer answer;
  char key;
  const char* label;
};

// The order of each list sets the order of the prompt labels; the last return covers a value
// outside the enumeration.
std::vector<Choice> choicesOf(Buttons buttons) {
  switch (buttons) {
    case Buttons::kOk:
      return {{Answer::kOk, 'o', "[O]K"}};
    case Buttons::kOkCancel:
      return {{Answer::kOk, 'o', "[O]K"}, {Answer::kCancel, 'c', "[C]ancel"}};
    case Buttons::kYesNo:
      return {{Answer::kYes, 'y', "[Y]es"}, {Answer::kNo, 'n', "[N]o"}};
    case Buttons::kYesNoCancel:
      return {{Answer::kYes, 'y', "[Y]es"},
              {Answer::kNo, 'n', "[N]o"},
              {Answer::kCancel, 'c', "[C]ancel"}};
    case Buttons::kRetryCancel:
      return {{Answer::kRetry, 'r', "[R]etry"}, {Answer::kCancel, 'c', "[C]ancel"}};
  }
  return {{Answer::kOk, 'o', "[O]K"}};
}

bool offers(const std::vector<Choice>& choices, Answer answer) {
  for (const Choice& c : choices) {
    if (c.answer == answer) return true;
  }
  return false;
}

// The answer without a user: the named default when it is one of the
// buttons, else Cancel, else No, else OK.
Answer unattendedAnswer(const std::vector<Choice>& choices, Answer defaultAnswer) {
  // For example kYesNo with default kOk: OK is not offered, nor is Cancel, so the answer is No.
  for (Answer a : {defaultAnswer, Answer::kCancel, Answer::kNo, Answer::kOk}) {
    if (offers(choices, a)) return a;
  }
  // front() needs a non-empty list; every list choicesOf returns holds OK, Cancel or No, so the
  // loop returns first.
  return choices.front().answer;
}

const char* iconWord(Icon icon) {
  switch (icon) {
    case Icon::kNone:
      return "";
    case Icon::kInformation:
      return "information";
    case Icon::kWarning:
      return "warning";
    case Icon::kError:
      return "error";
    case Icon::kQuestion:
      return "question";
  }
  return "";
}

}  // namespace

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

Answer messageBox(std::string_view text, std::string_view caption, Buttons buttons, Icon icon,
                  Answer defaultAnswer) {
  const std::vector<Choice> choices = choicesOf(buttons);
  // Computed once, because it answers three cases: stdin not a terminal, end of input, and an
  // empty line.
  const Answer fallback = unattendedAnswer(choices, defaultAnswer);
  std::string box = "[";
  box += caption;
  box += "]";
  if (icon != Icon::kNone) {
    box += " (";
    box += iconWord(icon);
    box += ")";
  }
  box += "\n";
  box += text;
  if (box.back() != '\n') box += '\n';
  // The box is written to stderr even when no one can answer, so an unattended run still records
  // the message.
  std::fwrite(box.data(), 1, box.size(), stderr);
  std::fflush(stderr);
  if (!stdinIsTerminal()) return fallback;

  std::string prompt;
  for (const Choice& c : choices) {
    prompt += c.label;
    prompt += ' ';
  }
  for (;;) {
    std::fprintf(stderr, "%s> ", prompt.c_str());
    std::fflush(stderr);
    char line[128];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return fallback;  // end of input
    char key = line[0];
    // Only the first character of the line counts, with ASCII capitals lowered, so "Y", "y" and
    // "yes" all pick Yes.
    if (key >= 'A' && key <= 'Z') key = static_cast<char>(key - 'A' + 'a');
    // A bare Enter picks the default rather than prompting again.
    if (key == '\n' || key == '\0') return fallback;
    // A key no choice has falls out of this loop and the prompt is shown again.
    for (const Choice& c : choices) {
      if (c.key == key) return c.answer;
    }
  }
}

}  // namespace morv::platform
