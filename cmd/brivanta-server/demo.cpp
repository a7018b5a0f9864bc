// The demo command: writes the static demo site of the web page into a
// folder. A folder that already holds something is refused rather than
// emptied, so a mistyped -out can't wipe an unrelated folder.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cmd/brivanta-server/commands.h"
#include "cmd/brivanta-server/demo_site.h"
#include "cmd/brivanta-server/version.h"
#include "cmd/brivanta-server/web_integrations.h"
#include "cmd/brivanta-server/web_providers.h"
#include "internal/ui/demo.h"
#include "internal/update/client.h"
#include "platform/file.h"
#include "platform/flag.h"

namespace brivanta {

namespace {

constexpr std::string_view kDemoUsage = "usage: brivanta-server demo -out DIR [-base /helper/demo]";

// The product's public site: the scheme and host of the download page.
std::string demoSiteRoot() {
  const std::string_view base = update::DownloadBase();
  const auto scheme = base.find("://");
  const std::string_view s = scheme == std::string_view::npos ? "https" : base.substr(0, scheme);
  return fmt::format("{}://{}", s, update::BaseHost());
}

// A temporary folder removed with all it holds when this goes.
struct demoState {
  std::string path;
  ~demoState() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::string demoBanner() {
  return "<p class=\"demo-banner\">A demo of the <a href=\"/helper/\">Brivanta Helper</a>’s page with a made-up "
         "home. Nothing here is real, and the buttons don’t change anything. <a href=\"/brivanta/\">Brivanta</a> · "
         "<a href=\"/tip/\">Tip jar</a></p>";
}

std::string demoHead() {
  return fmt::format(
      "<meta name=\"description\" content=\"A demo of the Brivanta Helper's own web page, with a made-up home: "
      "timers, alerts, devices and the log.\">\n"
      "<link rel=\"canonical\" href=\"{}%s\">\n"
      "<meta name=\"robots\" content=\"noindex\">",
      demoSiteRoot());
}

platform::Result<void> outFree(const std::string& out) {
  std::error_code ec;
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

platform::Result<void> writeSite(const std::string& out, const ui::DemoSite& site) {
  if (auto r = outFree(out); !r) return r;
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
  if (auto r = mkdirs(out); !r) return r;
  // The map is ordered by path already.
  for (const auto& [rel, bytes] : site) {
    const std::filesystem::path file = std::filesystem::path(out) / std::filesystem::path(rel).make_preferred();
    if (auto r = mkdirs(file.parent_path()); !r) return r;
    platform::AtomicOptions opts;
    opts.mode = 0644;
    if (auto r = platform::WriteFileAtomic(file.string(), bytes, opts); !r) return r;
  }
  return {};
}

platform::Result<void> runDemo(const Args& args, std::FILE* out) {
  platform::FlagSet fs("brivanta-server demo", [out](std::string_view s) { std::fwrite(s.data(), 1, s.size(), out); });
  std::string& dir = fs.String("out", "", "directory to write the pages to; it must be new or empty");
  std::string& base = fs.String("base", "/helper/demo", "the site path the pages are served under");
  if (auto r = fs.Parse(args); !r) {
    if (platform::Is(r.error(), platform::ErrHelp)) return {};
    return r;
  }
  if (dir.empty() || !fs.Args().empty()) return platform::Fail(std::string(kDemoUsage));
  // Refused before the site is built, and again as it is written.
  if (auto r = outFree(dir); !r) return r;

  demoState state;
  std::string tmpl = (std::filesystem::temp_directory_path() / "brivanta-demo-state-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return platform::Fail(platform::SysError("mkdtemp", tmpl, errno));
  state.path = tmpl;

  ui::DemoOptions o;
  o.Version = version;
  o.Base = base;
  o.Integrations = webIntegrations(state.path);
  o.Files = configFiles();
  o.FileContents = ui::demoFiles();
  o.Now = ui::demoPresent();
  o.Banner = demoBanner();
  o.Head = demoHead();
  auto site = ui::Demo(std::move(o));
  if (!site) return platform::Fail(site.error());
  if (auto r = writeSite(dir, *site); !r) return r;

  std::string shown = base;
  if (shown.ends_with('/')) shown.pop_back();
  std::fputs(fmt::format("demo: {} files in {} ({}/)\n", site->size(), dir, shown).c_str(), out);
  return {};
}

}  // namespace brivanta
