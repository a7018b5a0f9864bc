#include "internal/drivers/androidtv/name.h"

#include <cctype>

#include "platform/strings.h"

namespace brivanta::drivers::androidtv {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Projectors that report their board's name rather than the one on the box.
struct Rename {
  std::string_view from, to;
};
constexpr Rename kRenames[] = {{"EPSON HB82", "LS670"}, {"EPSON HB83", "LS970"}};

std::string trimHyphens(std::string s) {
  while (!s.empty() && s.front() == '-') s.erase(0, 1);
  while (!s.empty() && s.back() == '-') s.pop_back();
  return s;
}

}  // namespace

std::string slug(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char ch : text) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out.push_back('-');
      gap = false;
      out.push_back(c);
    } else {
      gap = true;
    }
  }
  return out;
}

std::string ModelName(std::string_view makerIn, std::string_view modelIn) {
  const std::string maker = platform::TrimSpace(makerIn);
  std::string model = platform::TrimSpace(modelIn);
  const std::string key = upper(maker + " " + model);
  for (const Rename& r : kRenames) {
    if (key == r.from) model = std::string(r.to);
  }
  const std::string m = slug(model);
  const std::string v = slug(maker);
  if (!v.empty() && !m.starts_with(v)) return trimHyphens(v + "-" + m);
  return m;
}

bool StockName(std::string_view nameIn) {
  const std::string name = lower(platform::TrimSpace(nameIn));
  std::string_view rest = name;
  bool matched = false;
  for (std::string_view stem : {"google", "android", "smart"}) {
    if (!rest.starts_with(stem)) continue;
    std::string_view after = rest.substr(stem.size());
    if (after.starts_with(' ')) after.remove_prefix(1);
    if (after.starts_with("tv")) {
      rest = after.substr(2);
      matched = true;
    }
    break;
  }
  if (!matched && rest.starts_with("chromecast")) {
    rest.remove_prefix(10);
    matched = true;
  }
  if (!matched) return false;
  if (rest.starts_with(' ') || rest.starts_with('-')) rest.remove_prefix(1);
  for (char c : rest) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace brivanta::drivers::androidtv
