// Renders codes to PNG files and reads them back with zbarimg (Debian's
// zbar-tools), an independent decoder: whatever it reads must be the text.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "internal/qr/code.h"
#include "internal/qr/codewords.h"
#include "internal/qr/png.h"
#include "internal/qr/symbol.h"
#include "internal/qr/tables.h"
#include "platform/testing/shell.h"

namespace brivanta::qr {
namespace {

bool HaveZbar() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

// Writes the image as PNG and returns what zbarimg reads from it, without
// its final line end; "<no symbol>" when it finds none.
std::string Decode(const GrayImage& img, const std::string& name) {
  auto png = EncodePNG(img);
  if (!png) return "<png: " + png.error().Text() + ">";
  const std::string path = testing::TempDir() + "qr-" + std::to_string(getpid()) + "-" + name + ".png";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
  const std::string cmd = "zbarimg --quiet --raw '" + path + "' 2>/dev/null";
  auto [status, out] = platform::testing::Run(cmd);
  std::remove(path.c_str());
  if (status != 0) return "<no symbol>";
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A text of n characters drawn in turn from chars.
std::string Cycle(std::string_view chars, int n, int offset) {
  std::string s;
  for (int i = 0; i < n; ++i) s += chars[(i + offset) % chars.size()];
  return s;
}

constexpr std::string_view kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ$%*+-./: ";
constexpr std::string_view kAscii = "the quick brown fox jumps over 13 lazy dogs; THEN (maybe) #2 & 'x'!";

TEST(Zbar, ReadsEveryVersionAndLevel) {
  if (!HaveZbar()) GTEST_SKIP() << "zbarimg not found; install zbar-tools (scripts/deps.sh) to run this test";
  // Each version in both modes, the level turning so that every level is
  // used by both modes; texts fill the symbol so the version and level are
  // exactly the ones named.
  for (int v = 1; v <= detail::kMaxVersion; ++v) {
    for (bool alnum : {true, false}) {
      const Level level = static_cast<Level>((v + (alnum ? 0 : 2)) % 4);
      int n = 0;
      const std::string filler(400, alnum ? 'A' : 'a');
      while (detail::Fits(std::string_view(filler).substr(0, n + 1), alnum, v, level)) ++n;
      const std::string text = Cycle(alnum ? kAlnum : kAscii, n, v);
      SCOPED_TRACE(testing::Message() << "version " << v << " level " << static_cast<int>(level)
                                      << (alnum ? " alnum" : " byte") << " length " << n);
      auto code = Encode(text, level);
      ASSERT_TRUE(code) << code.error().Text();
      ASSERT_EQ(code->Version(), v);
      ASSERT_EQ(code->Level(), level);
      EXPECT_EQ(Decode(code->Image(3, 4), std::to_string(v) + (alnum ? "a" : "b")), text);
    }
  }
}

TEST(Zbar, ReadsTheSetupCodeAsThePairingPageDrawsIt) {
  if (!HaveZbar()) GTEST_SKIP() << "zbarimg not found; install zbar-tools (scripts/deps.sh) to run this test";
  for (const char* text : {"MT:Y.K90AFN00KA0648G00", "X-HM://0023ISYWY1234"}) {
    SCOPED_TRACE(text);
    auto code = Encode(text, Level::kM);
    ASSERT_TRUE(code);
    EXPECT_EQ(Decode(code->Image(10, 4), "setup"), text);
  }
}

TEST(Zbar, ReadsEveryMask) {
  if (!HaveZbar()) GTEST_SKIP() << "zbarimg not found; install zbar-tools (scripts/deps.sh) to run this test";
  // The encoder picks one mask per text; here each mask is forced so that
  // every mask pattern and its format information meet the decoder.
  const std::string text = "MT:Y.K90AFN00KA0648G00";
  const int version = 2;
  const Level level = Level::kQ;
  for (int mask = 0; mask < 8; ++mask) {
    SCOPED_TRACE(mask);
    detail::Symbol s(version);
    detail::FunctionPatterns(s, version);
    detail::DrawFormat(s, level, 0);
    detail::Place(s, detail::Interleave(detail::DataBits(text, true, version, level), version, level));
    detail::ApplyMask(s, mask);
    detail::DrawFormat(s, level, mask);
    const int scale = 4, quiet = 4, side = scale * (s.size + 2 * quiet);
    GrayImage img{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side, 255)};
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const int r = y / scale - quiet, c = x / scale - quiet;
        if (r >= 0 && r < s.size && c >= 0 && c < s.size && s.Dark(r, c)) img.Pix[y * side + x] = 0;
      }
    }
    EXPECT_EQ(Decode(img, "mask" + std::to_string(mask)), text);
  }
}

}  // namespace
}  // namespace brivanta::qr
