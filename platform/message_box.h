// Message boxes.  The caption and the text go to standard error.  With a
// terminal on standard input the user picks a button; otherwise the default
// button answers (or Cancel, or No where there is no Cancel, or OK where OK
// is the only button), so the engine never hangs without a terminal.
#pragma once

#include <string_view>

namespace morv::platform {

enum class Buttons { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel };
enum class Icon { kNone, kInformation, kWarning, kError, kQuestion };
enum class Answer { kOk = 1, kCancel = 2, kRetry = 4, kYes = 6, kNo = 7 };

// `defaultAnswer` is the button the caller wants as the default; pass
// Answer::kCancel to get the no-terminal rule above.
Answer messageBox(std::string_view text, std::string_view caption, Buttons buttons,
                  Icon icon, Answer defaultAnswer);

// True when standard input / standard error are terminals.
bool stdinIsTerminal();
bool stderrIsTerminal();

}  // namespace morv::platform
