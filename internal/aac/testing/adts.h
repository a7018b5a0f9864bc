#pragma once
// Test support for AAC input: ADTS streams made by the machine's ffmpeg (the
// reference encoder and decoder of the tests), a splitter into frames, and a
// bit writer for hand-made frames that no encoder would produce.
//
// Thread-safety: the functions keep no state; a BitWriter belongs to one test.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "internal/media/adts.h"
#include "platform/testing/shell.h"

namespace brivanta::aac::testing {

using Bytes = std::vector<std::uint8_t>;

// A file in a fresh temporary folder, removed with the folder.
class TempFile {
 public:
  explicit TempFile(const std::string& name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brivanta-aac-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
    path_ = dir_ + "/" + name;
  }
  ~TempFile() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }
  void Write(std::span<const std::uint8_t> b) const {
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                 static_cast<std::streamsize>(b.size()));
  }
  Bytes Read() const {
    std::ifstream f(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

 private:
  std::string dir_;
  std::string path_;
};

// ffmpeg with these input options (a lavfi source, say) encoding with these
// output options to ADTS; empty when ffmpeg fails.
inline Bytes FfmpegADTS(const std::string& input, const std::string& output) {
  TempFile f("out.aac");
  const auto r = platform::testing::Run("ffmpeg -hide_banner -loglevel error -nostdin -y " + input + " " + output +
                                        " -f adts " + f.Path() + " 2>&1");
  if (r.status != 0) return {};
  return f.Read();
}

// ffmpeg's own decoding of an ADTS stream as mono 32-bit float samples.
inline std::vector<float> FfmpegDecode(std::span<const std::uint8_t> adts) {
  TempFile in("in.aac");
  in.Write(adts);
  TempFile out("out.f32");
  const auto r = platform::testing::Run("ffmpeg -hide_banner -loglevel error -nostdin -y -i " + in.Path() +
                                        " -f f32le -ac 1 " + out.Path() + " 2>&1");
  if (r.status != 0) return {};
  const Bytes b = out.Read();
  std::vector<float> s(b.size() / sizeof(float));
  std::memcpy(s.data(), b.data(), s.size() * sizeof(float));
  return s;
}

// The frames of an ADTS stream by their length fields; stops at anything
// that is not a whole frame.
inline std::vector<Bytes> SplitADTS(std::span<const std::uint8_t> s) {
  std::vector<Bytes> frames;
  for (auto h = media::ParseADTS(s); h; h = media::ParseADTS(s)) {
    frames.emplace_back(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(h->FrameLen));
    s = s.subspan(h->FrameLen);
  }
  return frames;
}

// Writes bits most significant first.
class BitWriter {
 public:
  BitWriter& Put(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if (i < 32 && ((v >> i) & 1)) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bits_ % 8));
      ++bits_;
    }
    return *this;
  }
  BitWriter& Align() {
    while (bits_ % 8 != 0) Put(0, 1);
    return *this;
  }
  const Bytes& Data() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t bits_ = 0;
};

// A single channel element that carries no spectrum: one long window
// (only-long) with max_sfb 0, no pulses, TNS or gain control.
inline void SilentSCE(BitWriter& w) {
  w.Put(0, 3).Put(0, 4).Put(100, 8);  // id, tag, global gain
  w.Put(0, 1).Put(0, 2).Put(0, 1);    // reserved, only-long, sine shape
  w.Put(0, 6).Put(0, 1);              // max_sfb 0, no predictor
  w.Put(0, 1).Put(0, 1).Put(0, 1);    // pulse, TNS, gain control
}

// A single channel element whose one band (max_sfb 1) is filled with noise:
// its energy is the only coded value, in 9 plain bits.
inline void NoiseSCE(BitWriter& w) {
  w.Put(0, 3).Put(0, 4).Put(100, 8);  // id, tag, global gain
  w.Put(0, 1).Put(0, 2).Put(0, 1);    // reserved, only-long, sine shape
  w.Put(1, 6).Put(0, 1);              // max_sfb 1, no predictor
  w.Put(13, 4).Put(1, 5);             // one noise section over band 0
  w.Put(256 + 40, 9);                 // noise energy
  w.Put(0, 1).Put(0, 1).Put(0, 1);    // pulse, TNS, gain control
}

inline void End(BitWriter& w) { w.Put(7, 3).Align(); }

struct FrameOptions {
  int sfi = 8;  // 16 kHz
  int profile = 1;
  int channels = 1;
  bool crc = false;
  int blocks = 1;
};

// An ADTS frame around raw data blocks already joined (with their CRC words
// when crc and blocks > 1). The header's CRC fields are left 0. Empty when
// the header cannot carry the options.
inline Bytes ADTSFrame(std::span<const std::uint8_t> payload, const FrameOptions& o = {}) {
  media::ADTSHeader h{.Config = {.Object = static_cast<std::uint8_t>(o.profile + 1),
                                 .RateIdx = static_cast<std::uint8_t>(o.sfi),
                                 .Channels = static_cast<std::uint8_t>(o.channels)},
                      .CRC = o.crc,
                      .Blocks = o.blocks};
  h.FrameLen = h.HeaderLen() + payload.size();
  Bytes f;
  if (!media::WriteADTSHeader(h, f)) return {};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

}  // namespace brivanta::aac::testing
