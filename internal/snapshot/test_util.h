/*
 * Gives a test a fresh directory under /tmp that lives as long as its ScratchDir object. The
 * methods take paths relative to that directory, and Write makes the folders in between.
 * MakeSnapshot needs no disk: it puts the given files into a snapshot in memory, without checking
 * them.
 */
#pragma once
// Helpers shared by the package's tests: a scratch state directory and a
// small valid snapshot.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "internal/snapshot/snapshot.h"

namespace brivanta::snapshot::testing {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp writes the chosen name over the X's, so the array must be writable.
    char tmpl[] = "/tmp/brivanta-snapshot-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  // A copy would remove the directory while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& rel) const { return path_ + "/" + rel; }

  void Write(const std::string& rel, const std::string& data) const {
    fs::create_directories(fs::path(at(rel)).parent_path());
    std::ofstream(at(rel), std::ios::binary) << data;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Asks about the link itself, so a dangling link exists.
  bool Exists(const std::string& rel) const { return fs::exists(fs::symlink_status(at(rel))); }

  // Every regular file below rel (or the whole directory) with its contents.
  std::map<std::string, std::string> Tree(const std::string& rel = "") const {
    std::map<std::string, std::string> out;
    const fs::path top = rel.empty() ? fs::path(path_) : fs::path(at(rel));
    if (!fs::exists(top)) return out;
    for (const auto& e : fs::recursive_directory_iterator(top)) {
      // Keys are relative to top, but Read wants paths relative to path_: Tree("bridge") has the
      // key a.json for bridge/a.json.
      if (e.is_regular_file()) out[fs::relative(e.path(), top).string()] = Read(fs::relative(e.path(), path_).string());
    }
    return out;
  }

 private:
  std::string path_;
};

inline Snapshot MakeSnapshot(std::map<std::string, std::string> files) {
  Snapshot s;
  s.Format = std::string(kFormat);
  s.Version = kVersion;
  s.Files = std::move(files);
  return s;
}

}  // namespace brivanta::snapshot::testing
