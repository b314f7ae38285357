// A temporary folder for one test: created empty under $TMPDIR (or /tmp),
// removed with everything in it when the object goes away.
#pragma once

#include <string>
#include <string_view>

namespace morv::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Native path of the folder, without a trailing separator.
  const std::string& path() const { return path_; }

  // path() + "/" + name.
  std::string file(std::string_view name) const;

  // Writes `data` to path()/name (creating folders on the way); fails the
  // current test on an I/O error.
  void write(std::string_view name, std::string_view data) const;

  // Contents of path()/name; empty when it cannot be read (and the current
  // test records a failure).
  std::string read(std::string_view name) const;

  // True when path()/name exists (file, folder or anything else).
  bool exists(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace morv::test
