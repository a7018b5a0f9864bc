#pragma once
// TempDir is a new, empty directory under /tmp for one test, removed with all
// it holds when the object goes.
//
// Thread-safety: plain value; the directory is the test's own.
// Errors: when the directory cannot be made, path() is empty.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace platform::testing {

class TempDir {
 public:
  // The directory is named "/tmp/brivanta-<name>-" and six random characters.
  explicit TempDir(const std::string& name) {
    std::string tmpl = "/tmp/brivanta-" + name + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = std::move(tmpl);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform::testing
