#pragma once
// TempDir is a new, empty directory under /tmp (or another base) for one test
// or fuzz run, removed with all it holds when the object goes.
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
  explicit TempDir(const std::string& name) : TempDir(name, "/tmp") {}
  // The same under base instead ("/dev/shm" for a folder in memory, where a
  // flush costs nothing), or under /tmp when base can't hold it.
  TempDir(const std::string& name, const std::string& base) {
    for (const std::string& dir : {base, std::string("/tmp")}) {
      std::string tmpl = dir + "/brivanta-" + name + "-XXXXXX";
      if (::mkdtemp(tmpl.data()) != nullptr) {
        path_ = std::move(tmpl);
        return;
      }
    }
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
