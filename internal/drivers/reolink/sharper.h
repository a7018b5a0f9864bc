#pragma once
// The sharper live view tried from the command line ("reolink probe -video
// -sharper FILE"): the camera accessory's live view as Home gets a large one
// (the camera's main stream made into H.264 by ffmpeg), run for 10 s without
// HomeKit, its pictures written to FILE as a raw H.264 byte stream that a
// player opens, and one line saying how much arrived.
//
//   auto r = probeSharper(ip, uid, password, "/tmp/sharp.h264", stdout);
//
// The file is created owner-only (it holds what the camera sees); an
// existing one is emptied and made owner-only too.
//
// Thread-safety: one lock serialises the counters, the file's writes, the
// accessory's log lines and the final line, so none of them cuts into another.
// Errors: "-sharper needs ffmpeg" (no file is then made), the file's error,
// and the live view's (dial, sign-in, start). A view that ends early is no
// error: the line counts what came.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "internal/drivers/reolink/accessory.h"
#include "platform/error.h"
#include "platform/net/ip.h"

namespace brivanta::drivers::reolink {

[[nodiscard]] platform::Result<void> probeSharper(const platform::net::IP& addr, const std::string& uid,
                                                  const std::string& password, const std::string& file,
                                                  std::FILE* out);

namespace detail {

// What arrived, as the final line counts it.
struct sharperStats {
  std::int64_t packets = 0;
  std::int64_t pictures = 0;  // packets with the marker bit
  std::int64_t bytes = 0;     // payload bytes
  std::uint32_t first = 0;    // RTP time of the first packet
  std::uint32_t last = 0;     // of the latest
};

// "sharper: ..." with the bit rate over 10 s whatever the real time, and the
// video's length from the RTP times modulo 2^32; line break included.
[[nodiscard]] std::string sharperLine(const sharperStats& s, const std::string& file);

// The world the probe runs in; probeSharper uses the defaults.
struct sharperDeps {
  std::function<bool()> available{};  // whether ffmpeg runs; empty: transcode::Available
  Dialer dial{};                      // empty: the camera's own dialling
  std::chrono::steady_clock::duration run = std::chrono::seconds(10);
  std::chrono::steady_clock::duration tail = std::chrono::seconds(1);  // packets still taken after the close
};

[[nodiscard]] platform::Result<void> probeSharper(const platform::net::IP& addr, const std::string& uid,
                                                  const std::string& password, const std::string& file,
                                                  std::FILE* out, const sharperDeps& deps);

}  // namespace detail
}  // namespace brivanta::drivers::reolink
