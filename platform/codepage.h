// Text conversion between the ANSI code page (Windows-1252 unless
// MORV_CODEPAGE names another iconv character set) and UTF-16 little-endian.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace morv::platform {

// Name of the ANSI code page in effect.
std::string ansiCodePage();

// ANSI text to UTF-16LE, preceded by the byte-order mark FF FE when `bom`.
Status ansiToUtf16le(std::string_view ansi, bool bom, std::string* out);

// UTF-16LE (a leading FF FE is skipped) to ANSI; characters without an ANSI
// form become '?'.
Status utf16leToAnsi(std::string_view utf16, std::string* out);

}  // namespace morv::platform
