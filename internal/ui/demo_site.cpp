/*
 * Supplies the HTML that marks a page as part of the demo, and puts a finished site on disk.
 * Writing first checks that the target is missing or an empty folder, then makes the folders and
 * writes the files one by one, stopping at the first error.
 */
#include "internal/ui/demo_site.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/file.h"

namespace brivanta::ui {

std::string demoBanner() {
  return "<p class=\"demo-banner\">A demo of the <a href=\"/helper/\">Brivanta Helper</a>’s page with a made-up "
         "home. Nothing here is real, and the buttons don’t change anything. <a href=\"/brivanta/\">Brivanta</a> · "
         "<a href=\"/tip/\">Tip jar</a></p>";
}

// fmt fills only the braces, so "%s" passes through for the page's path to take its place later.
std::string demoHead(const std::string& siteRoot) {
  return fmt::format(
      "<meta name=\"description\" content=\"A demo of the Brivanta Helper's own web page, with a made-up home: "
      "timers, alerts, devices and the log.\">\n"
      "<link rel=\"canonical\" href=\"{}%s\">\n"
      "<meta name=\"robots\" content=\"noindex\">",
      siteRoot);
}

platform::Result<void> demoOutFree(const std::string& out) {
  std::error_code ec;
  // Doesn't follow links, so a symbolic link to a folder is refused as not a folder.
  const auto st = std::filesystem::symlink_status(out, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return platform::Fail(platform::SysError("stat", out, ec.value()));
  }
  if (!std::filesystem::is_directory(st)) {
    return platform::Fail(fmt::format("{} exists and is not a folder; give a new or empty folder", out));
  }
  std::filesystem::directory_iterator it(out, ec);
  if (ec) return platform::Fail(platform::SysError("open", out, ec.value()));
  if (it != std::filesystem::directory_iterator()) {
    return platform::Fail(fmt::format("{} is not empty; give a new or empty folder", out));
  }
  return {};
}

platform::Result<void> writeDemoSite(const std::string& out, const DemoSite& site) {
  if (auto r = demoOutFree(out); !r) return r;
  // Makes each leading part in turn, parents first. EEXIST is fine, since files share folders; the
  // umask can still take bits from 0755.
  const auto mkdirs = [](const std::filesystem::path& dir) -> platform::Result<void> {
    std::filesystem::path at;
    for (const auto& part : dir) {
      at /= part;
      if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
        return platform::Fail(platform::SysError("mkdir", at.string(), errno));
      }
    }
    return {};
  };
  // Done before the loop, so a site without files still leaves its folder.
  if (auto r = mkdirs(out); !r) return r;
  // The map is ordered by path already.
  for (const auto& [rel, bytes] : site) {
    // rel must be relative: joining an absolute path would drop out.
    const std::filesystem::path file = std::filesystem::path(out) / std::filesystem::path(rel).make_preferred();
    if (auto r = mkdirs(file.parent_path()); !r) return r;
    platform::AtomicOptions opts;
    opts.mode = 0644;
    if (auto r = platform::WriteFileAtomic(file.string(), bytes, opts); !r) return r;
  }
  return {};
}

}  // namespace brivanta::ui
