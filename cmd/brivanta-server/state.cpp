#include "cmd/brivanta-server/state.h"

#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/brivanta-server/catalogue.h"
#include "internal/driver/driver.h"
#include "internal/ui/settings.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta {

using platform::Errorf;
using platform::Fail;
using platform::Result;
using OJson = nlohmann::ordered_json;

namespace {

namespace json = platform::json;

// An unsigned field of at most T's range; a negative or fractional number is
// a mismatch of kind, a larger one names the number.
template <typename T>
json::Target stateUint(T& out, std::string_view key, std::string_view type) {
  return json::Custom{[&out, key, type](const json::Scalar& v) -> Result<bool> {
    if (!v.uint64) return false;
    if (*v.uint64 > std::numeric_limits<T>::max()) {
      return Fail(Errorf("json: cannot unmarshal number {} into Go struct field stateFile.{} of type {}", *v.uint64,
                         key, type));
    }
    out = static_cast<T>(*v.uint64);
    return true;
  }};
}

// A member kept as the JSON it is, when of the given kind.
json::Target stateRaw(json::Kind kind, OJson& out) {
  return json::Custom{[kind, &out](const json::Scalar& v) -> Result<bool> {
    if (v.kind != kind) return false;
    out = *v.ordered;
    return true;
  }};
}

Result<stateFile> decodeState(std::string_view text) {
  // Parsed in order so the stored records keep their key order.
  auto parsed = platform::json::ParseOrdered(text);
  if (!parsed) return Fail(parsed.error());
  stateFile s;
  auto helper = json::Custom{[&s](const json::Scalar& v) -> Result<bool> {
    if (v.kind != json::Kind::kObject) return false;
    s.Helper = *v.ordered;
    return true;
  }};
  const json::Bindings fields = {
      {"Fabrics", stateRaw(json::Kind::kArray, s.Fabrics), "list"},
      {"ACL", stateRaw(json::Kind::kArray, s.ACL), "list"},
      {"Regulatory", stateUint(s.Regulatory, "Regulatory", "uint8"), "uint8"},
      {"Country", &s.Country},
      {"NextIndex", stateUint(s.NextIndex, "NextIndex", "uint8"), "uint8"},
      {"RebootCount", stateUint(s.RebootCount, "RebootCount", "uint16"), "uint16"},
      {"Subscriptions", stateRaw(json::Kind::kArray, s.Subscriptions), "list"},
      {"Resumptions", stateRaw(json::Kind::kArray, s.Resumptions), "list"},
      {"Helper", helper, "helper.State"},
  };
  auto r = json::Decode(*parsed, fields,
                        {.fold = json::Fold::kASCII,
                         .mismatch = "json: cannot unmarshal {kind} into Go struct field stateFile.{key} of type {type}",
                         .not_object = "json: cannot unmarshal {kind} into Go value of type stateFile"});
  if (!r) return Fail(r.error());
  return s;
}

}  // namespace

Result<stateFile> loadState(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) {
    if (platform::Is(text.error(), platform::ErrNotExist)) return stateFile{};
    return Fail(text.error());
  }
  auto s = decodeState(*text);
  if (!s) return Fail(Errorf("{}: {}", path, s.error().Text()));
  return s;
}

std::string encodeState(const stateFile& s) {
  OJson j = OJson::object();
  j["Fabrics"] = s.Fabrics;
  j["ACL"] = s.ACL;
  j["Regulatory"] = s.Regulatory;
  j["Country"] = s.Country;
  if (s.NextIndex != 0) j["NextIndex"] = s.NextIndex;
  if (s.RebootCount != 0) j["RebootCount"] = s.RebootCount;
  if (s.Subscriptions.is_array() && !s.Subscriptions.empty()) j["Subscriptions"] = s.Subscriptions;
  if (s.Resumptions.is_array() && !s.Resumptions.empty()) j["Resumptions"] = s.Resumptions;
  if (s.Helper) j["Helper"] = *s.Helper;
  return platform::json::Marshal(j, 2);
}

Result<void> saveState(const std::string& path, const stateFile& s) {
  // The file holds the fabrics' private keys and resumption secrets: it is
  // owner-only whatever the file it replaces had.
  return platform::WriteFileAtomic(path, encodeState(s), {.mode = 0600, .temp_prefix = ".state-", .sync_dir = true});
}

struct stateSaver::Inner {
  std::mutex mu;
  // Guarded by mu.
  stateFile cur;
  platform::Clock::Timer timer;
  bool timerPending = false;
  bool failing = false;
  // Fixed after construction.
  WriteFunc write;
  platform::LogFunc logf;
  platform::Clock::Duration retry;
  platform::Clock* clock = nullptr;

  Result<void> flushLocked(const std::string& msg, const std::weak_ptr<Inner>& self) {
    auto r = write(cur);
    if (!r) {
      if (!failing) {
        logf(fmt::format("state: {} (retrying every {})", r.error().Text(), platform::FormatDuration(retry)));
      }
      failing = true;
      if (!timerPending) {
        timerPending = true;
        timer = clock->AfterFunc(retry, [self] {
          if (auto in = self.lock()) in->retryNow(self);
        });
      }
      return r;
    }
    if (failing) {
      logf("state saved after a failed write");
      failing = false;
    }
    if (timerPending) {
      timer.Stop();
      timerPending = false;
    }
    if (!msg.empty()) logf(fmt::format("state saved: {}", msg));
    return {};
  }

  void retryNow(const std::weak_ptr<Inner>& self) {
    std::lock_guard lk(mu);
    timerPending = false;
    // Nobody waits for a retry: a failure is logged once and tried again.
    if (failing) (void)flushLocked("", self);
  }
};

stateSaver::stateSaver(stateFile cur, WriteFunc write, platform::LogFunc logf, platform::Clock::Duration retry,
                       platform::Clock* clock)
    : in_(std::make_shared<Inner>()) {
  in_->cur = std::move(cur);
  in_->write = std::move(write);
  in_->logf = logf ? std::move(logf) : platform::LogFunc([](std::string_view) {});
  in_->retry = retry;
  in_->clock = clock ? clock : &platform::SystemClock();
}

Result<void> stateSaver::save(const std::string& msg, const std::function<void(stateFile&)>& change) {
  std::lock_guard lk(in_->mu);
  change(in_->cur);
  return in_->flushLocked(msg, in_);
}

stateFile stateSaver::current() const {
  std::lock_guard lk(in_->mu);
  return in_->cur;
}

void removeStaleTemps(const std::string& dir, const platform::LogFunc& logf) {
  removeStaleTemps(dir, logf, makerFiles());
}

void removeStaleTemps(const std::string& dir, const platform::LogFunc& logf, const std::vector<std::string>& makerFiles) {
  // The temporary-name prefixes of every file written whole in each folder:
  // state.json, config.json, push.json, pair.html, web-tls.pem,
  // update-request, the web page's ui.json and graphs.json.gz; the bridge
  // folder's accounts.json, lights-state.json, bridge.json, bridges.json,
  // matter.json and matter-ids.json, and the files the makers own; and the bridge.json of each
  // child bridge's and each camera's folder.
  static constexpr std::string_view kTop[] = {".state-",       ".config-",         ".push-",    ".pair-",
                                              ".web-tls.pem-", ".update-request-", ".ui.json-", ".graphs.json.gz-"};
  // bridge.json's temporaries were once named "bridge.json.tmp-".
  static constexpr std::string_view kBridge[] = {".accounts-", ".lights-", ".bridge.json-", "bridge.json.tmp-",
                                                 ".bridges.json-", ".matter.json-", ".matter-ids.json-"};
  static constexpr std::string_view kOwnBridge[] = {".bridge.json-", "bridge.json.tmp-"};
  std::vector<std::string> makerPrefixes;
  for (const std::string& f : makerFiles) makerPrefixes.push_back(driver::tempPrefix(f));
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
    if (!removed) {
      logf(fmt::format("removing unfinished saves: {}", removed.error().Text()));
    } else if (!removed->empty()) {
      logf(fmt::format("removed {} unfinished saves from {}", removed->size(), folder));
    }
  }
}

void keepPairedCounts(options& o, const platform::LogFunc& logf) {
  const std::filesystem::path dir(o.dir);
  auto st = loadState((dir / "state.json").string());
  if (!st || st->fabricCount() == 0) return;
  auto settings = ui::LoadSettings((dir / "config.json").string());
  if (!settings) return;
  struct Pin {
    const char* name;
    std::int64_t pinned;
    std::int64_t& count;
    const std::optional<std::int64_t>& saved;
  };
  const Pin pins[] = {
      {"timers", 16, o.counts.Timers, settings->Timers},
      {"alerts", 8, o.counts.Alerts, settings->Alerts},
      {"dates", 4, o.counts.Dates, settings->Dates},
  };
  for (const Pin& p : pins) {
    if (o.set.count(p.name) || p.saved) continue;
    p.count = p.pinned;
    if (auto r = ui::SaveCount(o.dir, p.name, p.pinned); !r) {
      logf(fmt::format("keeping {} {}: {}", p.pinned, p.name, r.error().Text()));
    }
  }
}

}  // namespace brivanta
