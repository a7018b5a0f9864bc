#include "internal/ui/icons.h"

#include <array>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "internal/ui/embedded.h"
#include "internal/ui/render.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

constexpr std::string_view kIconRoute = "/icons/";
constexpr std::string_view kIconExt = ".svg";

bool hasStaticFile(std::string_view rel) {
  const std::string path = "web/static/" + std::string(rel);
  for (const EmbeddedFile& f : webFiles()) {
    if (f.path == path) return true;
  }
  return false;
}

bool alnumASCII(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The name's words: runs of ASCII letters and digits, and of any non-ASCII
// character (a maker's name may begin with "É").
std::vector<std::string_view> monogramWords(std::string_view name) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto inWord = [&](std::size_t at) { return alnumASCII(name[at]) || static_cast<unsigned char>(name[at]) >= 0x80; };
    while (i < name.size() && !inWord(i)) ++i;
    const std::size_t start = i;
    while (i < name.size() && inWord(i)) ++i;
    if (i > start) words.push_back(name.substr(start, i - start));
  }
  return words;
}

// The first character of a word, whole even when it takes several bytes.
std::string_view firstChar(std::string_view word) {
  std::uint32_t cp = 0;
  const std::size_t n = platform::DecodeUTF8(word, 0, cp);
  return word.substr(0, n == 0 ? 1 : n);
}

// FNV-1a: a small stable hash, so a maker keeps its colour from build to build.
std::uint32_t nameHash(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

}  // namespace

std::string cardIconURL(const Integration& in) {
  if (in.Icon.empty()) return {};
  if (hasStaticFile(in.Icon)) return safeURL("/static/" + in.Icon);
  return std::string(kIconRoute) + pathEscape(in.ID) + std::string(kIconExt);
}

std::string monogramLetters(std::string_view name) {
  const std::vector<std::string_view> words = monogramWords(name);
  if (words.empty()) return "?";
  std::string out = platform::ToUpperASCII(firstChar(words[0]));
  if (words.size() > 1) {
    out += platform::ToUpperASCII(firstChar(words[1]));
  } else if (const std::string_view first = firstChar(words[0]); words[0].size() > first.size()) {
    out += platform::ToLowerASCII(firstChar(words[0].substr(first.size())));
  }
  return out;
}

std::string monogramColour(std::string_view name) {
  // HSL with a fixed saturation and lightness, turned into RGB.
  const double h = static_cast<double>(nameHash(name) % 360) / 60.0;
  constexpr double s = 0.5, l = 0.30;
  const double c = (1 - std::abs(2 * l - 1)) * s;
  const double x = c * (1 - std::abs(std::fmod(h, 2.0) - 1));
  const double m = l - c / 2;
  std::array<double, 3> rgb{};
  switch (static_cast<int>(h)) {
    case 0: rgb = {c, x, 0}; break;
    case 1: rgb = {x, c, 0}; break;
    case 2: rgb = {0, c, x}; break;
    case 3: rgb = {0, x, c}; break;
    case 4: rgb = {x, 0, c}; break;
    default: rgb = {c, 0, x}; break;
  }
  const auto byte = [m](double v) { return static_cast<int>(std::lround((v + m) * 255)); };
  return fmt::format("#{:02x}{:02x}{:02x}", byte(rgb[0]), byte(rgb[1]), byte(rgb[2]));
}

std::string monogramSVG(std::string_view name) {
  const std::string letters = htmlEscape(monogramLetters(name));
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">"
      "<rect width=\"64\" height=\"64\" rx=\"14\" fill=\"{}\"/>"
      "<text x=\"32\" y=\"33\" dominant-baseline=\"middle\" text-anchor=\"middle\" fill=\"#ffffff\" "
      "font-family=\"system-ui, sans-serif\" font-size=\"28\" font-weight=\"600\">{}</text></svg>\n",
      monogramColour(name), letters);
}

Response cardIcon(const std::vector<Integration>& cards, std::string_view file) {
  for (const Integration& in : cards) {
    if (cardIconURL(in) != std::string(kIconRoute) + pathEscape(in.ID) + std::string(kIconExt)) continue;
    if (file != in.ID + std::string(kIconExt)) continue;
    Response r;
    r.status = 200;
    r.SetHeader("Content-Type", "image/svg+xml");
    r.SetHeader("Cache-Control", "max-age=3600");
    r.body = monogramSVG(in.Name);
    return r;
  }
  return Response::Text(404, "404 page not found\n");
}

}  // namespace brivanta::ui
