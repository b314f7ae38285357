// Temporary folders for tests.
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace morv::test {

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp rewrites the six X's in place, which is
  // why it is given a writable copy.
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern += "/morv-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
    // On failure path_ stays empty, and the destructor then removes nothing.
    return;
  }
  path_ = buffer.data();
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  // Tests may leave files read-only; give write permission back so that
  // removal cannot fail on them.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  // Removal errors are ignored; the permission pass above stops at the first iteration error.
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::file(std::string_view name) const {
  std::string result = path_;
  result += '/';
  result += name;
  return result;
}

void TempFolder::write(std::string_view name, std::string_view data) const {
  std::filesystem::path target(file(name));
  std::error_code ec;
  // A failure to create folders is not reported here; it shows up as the stream failing, which is
  // checked after close so that a failed flush is caught too.
  std::filesystem::create_directories(target.parent_path(), ec);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << target;
}

std::string TempFolder::read(std::string_view name) const {
  std::ifstream in(file(name), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << file(name);
    return {};
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

bool TempFolder::exists(std::string_view name) const {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(file(name), ec));
}

}  // namespace morv::test
