#include "cmd/brivanta-server/update.h"

#include <filesystem>

#include "cmd/brivanta-server/version.h"
#include "cmd/brivanta-server/web.h"
#include "internal/ui/settings.h"
#include "platform/http/child.h"

namespace brivanta {

namespace fs = std::filesystem;

bool checksWanted(const options& o) {
  auto s = ui::LoadSettings((fs::path(o.dir) / "config.json").string());
  if (!s) return o.checkUpdates;
  return s->Apply(o.set, settingsValues(o)).CheckUpdates;
}

std::unique_ptr<update::Updater> newUpdater(const options& o, platform::LogFunc logf) {
  if (!o.group.empty()) return nullptr;
  // The setting is read again before each check, so a change on the web page
  // counts from the next check on. Each check's request is made by this
  // program started again for it: libcurl and what it brings would otherwise
  // stay mapped for good after the first check.
  return update::NewUpdater(version, o.dir, update::InChild(platform::http::SelfChild()),
                            [o] { return checksWanted(o); }, std::move(logf));
}

platform::Result<void> runUpdate(const std::vector<std::string>& args, std::FILE* out) {
  return update::Run(args, out, version, update::Client{});
}

}  // namespace brivanta
