#include "internal/state/state.h"

#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::state {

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

}  // namespace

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
  return platform::WriteFileAtomic(path, encodeState(s), {.mode = 0600, .temp_prefix = std::string(kTempPrefix), .sync_dir = true});
}

struct stateSaver::Inner {
  std::mutex mu;
  // Guarded by mu.
  stateFile cur;
  std::uint64_t changes = 0;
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
  ++in_->changes;
  return in_->flushLocked(msg, in_);
}

std::uint64_t stateSaver::changes() const {
  std::lock_guard lk(in_->mu);
  return in_->changes;
}

stateFile stateSaver::current() const {
  std::lock_guard lk(in_->mu);
  return in_->cur;
}

}  // namespace brivanta::state
