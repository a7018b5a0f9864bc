#include "internal/drivers/reolink/cams.h"

#include <functional>
#include <optional>
#include <utility>

#include "internal/accounts/accounts.h"
#include "platform/strings.h"

namespace brivanta::drivers::reolink {

namespace {

using platform::Fail;
using platform::Result;
using platform::json::OrderedJson;

constexpr const char* kList = "reolink";

// One load, change and save of the saved cameras under the accounts lock;
// change says whether there is anything to save.
Result<void> editCams(const std::string& dir, const std::function<bool(std::vector<ReolinkAccount>&)>& change) {
  auto lock = accounts::Lock::Take(dir);
  if (!lock) return Fail(lock.error());
  auto a = accounts::Load(dir);
  if (!a) return Fail(a.error());
  auto list = accounts::DriverList<ReolinkAccount>(*a, kList);
  if (!list) return Fail(list.error());
  if (!change(*list)) return {};
  if (auto r = accounts::SetDriverList(*a, kList, *list); !r) return r;
  return accounts::Save(dir, *a);
}

// The first record of list that is the same camera as r, or null.
ReolinkAccount* sameIn(std::vector<ReolinkAccount>& list, const ReolinkAccount& r) {
  for (auto& saved : list) {
    if (same(saved, r)) return &saved;
  }
  return nullptr;
}

// editCams acting on the same camera as r; nothing to save without one.
Result<void> editSame(const std::string& dir, const ReolinkAccount& r,
                      const std::function<bool(ReolinkAccount&)>& change) {
  return editCams(dir, [&](std::vector<ReolinkAccount>& list) {
    ReolinkAccount* saved = sameIn(list, r);
    return saved != nullptr && change(*saved);
  });
}

OrderedJson viewJSON(const rl::View& v) {
  OrderedJson j = OrderedJson::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  return j;
}

}  // namespace

bool same(const ReolinkAccount& a, const ReolinkAccount& b) {
  if (!a.UID.empty() || !b.UID.empty()) return platform::EqualFoldASCII(a.UID, b.UID);
  return !a.Serial.empty() && a.Serial == b.Serial;
}

std::string cameraKey(const ReolinkAccount& r) { return "reolink:" + (r.UID.empty() ? r.Serial : r.UID); }

std::string textOf(const OrderedJson& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::vector<rl::View> viewsOf(const ReolinkAccount& r) {
  std::vector<rl::View> out;
  for (const auto& v : r.Views) {
    if (!v.is_object()) continue;
    auto id = v.find("id");
    auto name = v.find("name");
    if (id == v.end() || !id->is_number_integer()) continue;
    out.push_back({id->get<int>(), name != v.end() ? textOf(*name) : std::string()});
  }
  return out;
}

Camera camera(const ReolinkAccount& r) {
  Camera c;
  c.UID = r.UID;
  c.Addr = platform::net::IP::Parse(r.Address).value_or(platform::net::IP{});
  c.Name = r.Name;
  c.Model = r.Model;
  c.Serial = r.Serial;
  c.Password = r.Password;
  c.Stream = textOf(r.Stream);
  c.Record = !textOf(r.Hook).empty() || !textOf(r.Mail).empty() || r.KeepAwake;
  c.Awake = r.KeepAwake;
  c.Secure = r.SecureVideo;
  c.Width = static_cast<int>(r.MainWidth);
  c.Height = static_cast<int>(r.MainHeight);
  c.FPS = static_cast<int>(r.MainFPS);
  c.Views = viewsOf(r);
  return c;
}

Result<void> putReolink(const std::string& dir, const ReolinkAccount& r) {
  return editCams(dir, [&](std::vector<ReolinkAccount>& list) {
    ReolinkAccount* saved = sameIn(list, r);
    if (saved == nullptr) {
      list.push_back(r);
      return true;
    }
    ReolinkAccount next = r;
    next.SecureVideo = saved->SecureVideo;
    next.MainWidth = saved->MainWidth;
    next.MainHeight = saved->MainHeight;
    next.MainFPS = saved->MainFPS;
    if (next.Views.empty()) next.Views = saved->Views;
    *saved = std::move(next);
    return true;
  });
}

ReolinkAccount keptReolink(const std::string& dir, const ReolinkAccount& r) {
  auto a = accounts::Load(dir);
  if (!a) return {};
  auto list = accounts::ListOf<ReolinkAccount>(*a, kList);
  ReolinkAccount* saved = sameIn(list, r);
  return saved != nullptr ? *saved : ReolinkAccount{};
}

Result<void> reolinkMoved(const std::string& dir, const platform::net::IP& addr, const ReolinkAccount& r) {
  return editSame(dir, r, [&](ReolinkAccount& saved) {
    saved.Address = addr.String();
    return true;
  });
}

Result<bool> reolinkViews(const std::string& dir, const std::vector<rl::View>& views, const ReolinkAccount& r) {
  bool changed = false;
  auto done = editSame(dir, r, [&](ReolinkAccount& saved) {
    if (viewsOf(saved) == views && saved.Views.size() == views.size()) return false;
    saved.Views.clear();
    for (const auto& v : views) saved.Views.push_back(viewJSON(v));
    changed = true;
    return true;
  });
  if (!done) return Fail(done.error());
  return changed;
}

Result<void> reolinkSized(const std::string& dir, int width, int height, int fps, const ReolinkAccount& r) {
  return editSame(dir, r, [&](ReolinkAccount& saved) {
    saved.MainWidth = width;
    saved.MainHeight = height;
    saved.MainFPS = fps;
    return true;
  });
}

}  // namespace brivanta::drivers::reolink
