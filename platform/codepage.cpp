// Conversion between the ANSI code page and UTF-16LE through iconv.
#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace morv::platform {

namespace {

// An iconv descriptor that closes itself.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as possible of [*in, *in + *inLeft) into `out`.
  // Returns 0, or the errno that stopped the conversion (EILSEQ, EINVAL).
  int convert(const char** in, std::size_t* inLeft, std::string* out) {
    char buffer[4096];
    while (*inLeft > 0) {
      char* inPtr = const_cast<char*>(*in);
      char* outPtr = buffer;
      std::size_t outLeft = sizeof buffer;
      std::size_t rc = iconv(cd_, &inPtr, inLeft, &outPtr, &outLeft);
      int err = rc == static_cast<std::size_t>(-1) ? errno : 0;
      out->append(buffer, sizeof buffer - outLeft);
      *in = inPtr;
      if (err == E2BIG) continue;
      if (err != 0) return err;
    }
    return 0;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string ansiCodePage() {
  const char* name = std::getenv("MORV_CODEPAGE");
  return (name != nullptr && *name != '\0') ? name : "WINDOWS-1252";
}

Status ansiToUtf16le(std::string_view ansi, bool bom, std::string* out) {
  out->clear();
  Converter converter("UTF-16LE", ansiCodePage());
  if (!converter.ok()) {
    return Status::error(StatusCode::kInvalid, "unknown code page " + ansiCodePage());
  }
  if (bom) out->append("\xFF\xFE", 2);
  const char* in = ansi.data();
  std::size_t left = ansi.size();
  while (left > 0) {
    if (converter.convert(&in, &left, out) == 0) break;
    // A byte the code page leaves undefined (0x81 in Windows-1252) becomes
    // the character of the same number, as Windows converts it, rather than
    // ending the text.
    out->push_back(*in);
    out->push_back('\0');
    ++in;
    --left;
  }
  return Status::ok();
}

Status utf16leToAnsi(std::string_view utf16, std::string* out) {
  out->clear();
  Converter converter(ansiCodePage(), "UTF-16LE");
  if (!converter.ok()) {
    return Status::error(StatusCode::kInvalid, "unknown code page " + ansiCodePage());
  }
  if (utf16.size() >= 2 && utf16[0] == '\xFF' && utf16[1] == '\xFE') utf16.remove_prefix(2);
  const char* in = utf16.data();
  std::size_t left = utf16.size();
  while (left > 0) {
    int err = converter.convert(&in, &left, out);
    if (err == 0) break;
    // No ANSI form, a lone surrogate or a trailing odd byte: one '?'.
    out->push_back('?');
    std::size_t skip = 2;
    if (left >= 4) {
      unsigned hi = static_cast<unsigned char>(in[1]);
      unsigned nextHi = static_cast<unsigned char>(in[3]);
      if (hi >= 0xD8 && hi <= 0xDB && nextHi >= 0xDC && nextHi <= 0xDF) skip = 4;
    }
    skip = std::min(skip, left);
    in += skip;
    left -= skip;
  }
  return Status::ok();
}

}  // namespace morv::platform
