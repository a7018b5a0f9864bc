#pragma once
// What the reolink commands' tests share: a state folder whose accounts.json
// holds the cameras a test gives, and a command's printed text and result.
// Tests only.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/error.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::reolink::testing {

// What a command printed and gave.
struct ran {
  std::string out;
  platform::Result<void> r;
};

inline std::string errOf(const platform::Result<void>& r) { return r ? "" : r.error().Text(); }

// A state folder whose accounts.json holds these cameras.
class savedCameras {
 public:
  explicit savedCameras(const std::string& json) : dir_("reolink-cmd") {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << json;
  }
  [[nodiscard]] const std::string& dir() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path file() const { return std::filesystem::path(dir_.path()) / "bridge" / "accounts.json"; }
  [[nodiscard]] std::string text() const {
    std::ifstream f(file());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  platform::testing::TempDir dir_;
};

}  // namespace brivanta::drivers::reolink::testing
