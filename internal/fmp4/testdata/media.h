#pragma once
// Helpers of the real-peer tests: a fresh temporary folder, whole-file reads
// and writes, and Annex B access units cut at their delimiters.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "internal/fmp4/hevc.h"

namespace brivanta::fmp4::testing {

inline std::filesystem::path FreshDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The Annex B stream cut before every access unit delimiter (H.264 type 9
// when hevc is false, H.265 type 35 when true), each piece with its start codes.
inline std::vector<std::vector<std::uint8_t>> Frames(const std::vector<std::uint8_t>& s, bool hevc) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t begin = 0;
  for (ByteView n : SplitAnnexB(s)) {
    if (n.empty()) continue;
    const bool aud = hevc ? HEVCType(n) == 35 : (n[0] & 0x1F) == 9;
    const std::size_t at = static_cast<std::size_t>(n.data() - s.data()) - 4;  // 4-byte start codes
    if (aud && at > begin) {
      out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(begin), s.begin() + static_cast<std::ptrdiff_t>(at));
      begin = at;
    }
  }
  if (begin < s.size()) out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(begin), s.end());
  return out;
}

}  // namespace brivanta::fmp4::testing
