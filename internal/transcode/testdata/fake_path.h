#pragma once
// FakeFFmpeg puts this package's testdata folder (with its stand-in ffmpeg
// script) first on the PATH and picks the script's mode; the old PATH and
// mode come back when it goes.
#include <cstdlib>
#include <string>

namespace brivanta::transcode::testing {

class FakeFFmpeg {
 public:
  explicit FakeFFmpeg(const std::string& mode) {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    const std::string dir = BRIVANTA_FAKE_FFMPEG_DIR;
    ::setenv("PATH", (dir + ":" + old_).c_str(), 1);
    ::setenv("FAKE_FFMPEG_MODE", mode.c_str(), 1);
  }
  ~FakeFFmpeg() {
    ::setenv("PATH", old_.c_str(), 1);
    ::unsetenv("FAKE_FFMPEG_MODE");
  }
  FakeFFmpeg(const FakeFFmpeg&) = delete;
  FakeFFmpeg& operator=(const FakeFFmpeg&) = delete;

 private:
  std::string old_;
};

}  // namespace brivanta::transcode::testing
