#include "internal/drivers/androidtv/clean.h"

#include <algorithm>

#include "platform/strings.h"

namespace brivanta::drivers::androidtv {

namespace {

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool nameChar(char c) { return asciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; }
bool classChar(char c) { return nameChar(c) || c == '.' || c == '$'; }

constexpr std::string_view kProtectedPrefixes[] = {
    "com.epson.",           "com.droidlogic.",         "com.askey.",           "com.amlogic.",
    "com.mediatek.",        "com.realtek.",            "com.android.systemui", "com.android.tv.settings",
    "com.android.providers.", "com.google.android.gms", "com.google.android.gsf", "com.google.android.webview",
};
constexpr std::string_view kProtectedNames[] = {
    "android",
    "com.android.vending",
    "com.google.android.apps.mediashell",
    "com.google.android.tv.remote.service",
    "com.google.android.inputmethod.latin",
    "com.google.android.leanbacklauncher.recommendations",
    "com.google.android.tungsten.setupwraith",
    "com.android.shell",
    "com.google.android.tv.bugreportsender",
};

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    const auto nl = s.find('\n');
    out.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

bool isPackage(std::string_view s) {
  if (s.empty() || !asciiLetter(s.front())) return false;
  std::size_t parts = 0;
  std::size_t run = 0;
  for (char c : s) {
    if (c == '.') {
      if (run == 0) return false;
      ++parts;
      run = 0;
    } else if (nameChar(c)) {
      ++run;
    } else {
      return false;
    }
  }
  return parts >= 1 && run > 0;
}

bool isComponent(std::string_view s) {
  const auto slash = s.find('/');
  if (slash == std::string_view::npos || !isPackage(s.substr(0, slash))) return false;
  const std::string_view cls = s.substr(slash + 1);
  return !cls.empty() && std::all_of(cls.begin(), cls.end(), classChar);
}

std::set<std::string> Packages(std::string_view output) {
  std::set<std::string> out;
  constexpr std::string_view kPrefix = "package:";
  for (std::string_view raw : lines(output)) {
    const std::string line = platform::TrimSpace(raw);
    if (!line.starts_with(kPrefix)) continue;
    std::string_view rest = std::string_view(line).substr(kPrefix.size());
    // With -f the line is the package file's path, "=" and the name, and the
    // path may hold "=" itself.
    if (const auto eq = rest.rfind('='); eq != std::string_view::npos) rest.remove_prefix(eq + 1);
    if (isPackage(rest)) out.emplace(rest);
  }
  return out;
}

std::string HomeComponent(std::string_view output) {
  const std::string all = platform::TrimSpace(output);
  const auto ls = lines(all);
  const std::string last = platform::TrimSpace(ls.back());
  return isComponent(last) ? last : std::string();
}

std::string HomePackage(std::string_view output) {
  const std::string c = HomeComponent(output);
  return c.substr(0, c.find('/'));
}

std::vector<std::string> Components(std::string_view output, std::string_view pkg) {
  std::vector<std::string> out;
  const std::string prefix = std::string(pkg) + "/";
  for (std::string_view raw : lines(output)) {
    std::string line = platform::TrimSpace(raw);
    if (!line.starts_with(prefix) || !isComponent(line)) continue;
    if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(std::move(line));
  }
  return out;
}

bool Protected(std::string_view pkg) {
  for (std::string_view p : kProtectedPrefixes) {
    if (pkg.starts_with(p)) return true;
  }
  for (std::string_view n : kProtectedNames) {
    if (pkg == n) return true;
  }
  return std::find(Launchers.begin(), Launchers.end(), pkg) != Launchers.end();
}

}  // namespace brivanta::drivers::androidtv
