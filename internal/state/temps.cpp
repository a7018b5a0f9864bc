#include "internal/state/temps.h"

#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "internal/state/state.h"
#include "platform/file.h"

namespace brivanta::state {

namespace {

constexpr const char* kOldIDsTemp = "matter-ids.json.tmp";

}  // namespace

void removeStaleTemps(const std::string& dir, const platform::LogFunc& logf,
                      const std::vector<std::string>& makerPrefixes) {
  // The temporary-name prefixes of every file written whole in each folder:
  // state.json, setup.json, config.json, push.json, pair.html, web-tls.pem,
  // update-request, the web page's ui.json and graphs.json.gz; the bridge
  // folder's accounts.json, lights-state.json, bridge.json, hap.json (the
  // accessory's key seed), bridges.json, matter.json and matter-ids.json,
  // and the files the makers own; and the bridge.json and hap.json of each
  // child bridge's and each camera's folder.
  static constexpr std::string_view kTop[] = {kTempPrefix, ".setup.json.",     ".config-",  ".push-",
                                              ".pair-",           ".web-tls.pem-",    ".ui.json-", ".graphs.json.gz-",
                                              ".update-request-"};
  // bridge.json's temporaries were once named "bridge.json.tmp-".
  static constexpr std::string_view kBridge[] = {".accounts-",      ".lights-",       ".bridge.json-",
                                                 "bridge.json.tmp-", "hap.json.tmp-",  ".bridges.json-",
                                                 ".matter.json-",    ".matter-ids.json-"};
  static constexpr std::string_view kOwnBridge[] = {".bridge.json-", "bridge.json.tmp-", "hap.json.tmp-"};
  std::vector<std::string_view> bridgePrefixes(std::begin(kBridge), std::end(kBridge));
  bridgePrefixes.insert(bridgePrefixes.end(), makerPrefixes.begin(), makerPrefixes.end());
  const std::filesystem::path top(dir);
  const std::filesystem::path bridgeDir = top / "bridge";
  std::vector<std::pair<std::string, std::span<const std::string_view>>> folders = {{top.string(), kTop},
                                                                                    {bridgeDir.string(), bridgePrefixes}};
  for (const char* group : {"bridges", "accessories"}) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(bridgeDir / group, ec), end; !ec && it != end; it.increment(ec)) {
      // A link is never followed out of the bridge folder.
      std::error_code kind;
      if (it->symlink_status(kind).type() == std::filesystem::file_type::directory) {
        folders.emplace_back(it->path().string(), kOwnBridge);
      }
    }
  }
  for (const auto& [folder, prefixes] : folders) {
    auto removed = platform::RemoveStaleTemps(folder, prefixes);
    // matter-ids.json was once saved through this one fixed name, which a
    // failed save left behind.
    if (std::error_code ec; removed && folder == bridgeDir.string() &&
                            std::filesystem::is_regular_file(bridgeDir / kOldIDsTemp, ec) &&
                            std::filesystem::remove(bridgeDir / kOldIDsTemp, ec)) {
      removed->emplace_back(kOldIDsTemp);
    }
    if (!removed) {
      logf(fmt::format("removing unfinished saves: {}", removed.error().Text()));
    } else if (!removed->empty()) {
      logf(fmt::format("removed {} unfinished saves from {}", removed->size(), folder));
    }
  }
}

}  // namespace brivanta::state
