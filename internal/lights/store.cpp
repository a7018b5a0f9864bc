#include "internal/lights/store.h"

#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/json.h"

namespace brivanta::lights {

const platform::Error ErrNoStorePath = platform::Error::Sentinel("lights: no store path");

namespace {

using platform::json::OrderedJson;

// Reads one "caps" object; nothing when a field has the wrong type.
std::optional<Caps> readCaps(const OrderedJson& v) {
  if (!v.is_object()) return std::nullopt;
  Caps c;
  auto flag = [&](const char* key, bool& out) {
    const OrderedJson* f = platform::json::Find(v, key);
    if (f == nullptr || f->is_null()) return true;
    if (!f->is_boolean()) return false;
    out = f->get<bool>();
    return true;
  };
  auto mired = [&](const char* key, int& out) {
    const OrderedJson* f = platform::json::Find(v, key);
    if (f == nullptr || f->is_null()) return true;
    if (!f->is_number_integer()) return false;
    const auto n = f->get<std::int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) return false;
    out = static_cast<int>(n);
    return true;
  };
  if (!flag("dim", c.Dim) || !flag("ct", c.CT) || !mired("min_mired", c.MinMired) ||
      !mired("max_mired", c.MaxMired) || !flag("color", c.Color)) {
    return std::nullopt;
  }
  return c;
}

OrderedJson writeCaps(const Caps& c) {
  OrderedJson o = OrderedJson::object();
  o["dim"] = c.Dim;
  o["ct"] = c.CT;
  if (c.MinMired != 0) o["min_mired"] = c.MinMired;
  if (c.MaxMired != 0) o["max_mired"] = c.MaxMired;
  o["color"] = c.Color;
  return o;
}

}  // namespace

Store::~Store() = default;

std::unique_ptr<Store> Store::OpenStore(std::string path) {
  std::unique_ptr<Store> s(new Store(std::move(path)));
  auto text = platform::ReadFile(s->path_);
  if (!text) return s;
  auto doc = platform::json::ParseOrdered(*text);
  if (!doc || !doc->is_object()) return s;
  for (auto& [key, v] : doc->items()) {
    entry e;
    bool ok = v.is_object() || v.is_null();
    if (v.is_object()) {
      if (const OrderedJson* caps = platform::json::Find(v, "caps"); caps != nullptr && !caps->is_null()) {
        e.Caps = readCaps(*caps);
        ok = e.Caps.has_value();
      }
      if (const OrderedJson* a = platform::json::Find(v, "adaptive"); a != nullptr && !a->is_null()) {
        e.Adaptive = platform::json::Marshal(*a);
      }
    }
    if (!ok) e = entry{std::nullopt, {}, platform::json::Marshal(v)};
    s->m_.insert_or_assign(key, std::move(e));
  }
  return s;
}

std::optional<Caps> Store::Caps(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = m_.find(key);
  if (it == m_.end()) return std::nullopt;
  return it->second.Caps;
}

platform::Result<void> Store::SetCaps(std::string_view key, const lights::Caps& caps) {
  std::lock_guard lock(mu_);
  auto it = m_.find(key);
  if (it == m_.end()) it = m_.emplace(std::string(key), entry{}).first;
  if (it->second.Caps == caps) return {};
  it->second.Caps = caps;
  it->second.unreadable.clear();
  return saveLocked();
}

std::string Store::Adaptive(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = m_.find(key);
  return it == m_.end() ? std::string() : it->second.Adaptive;
}

platform::Result<void> Store::SetAdaptive(std::string_view key, std::string_view bytes) {
  // Checked here, so one bad value can never block every later write.
  if (!bytes.empty()) {
    if (auto v = platform::json::Parse(bytes); !v) return platform::Fail(platform::Wrap(v.error(), "lights"));
  }
  std::lock_guard lock(mu_);
  auto it = m_.find(key);
  if (it == m_.end()) it = m_.emplace(std::string(key), entry{}).first;
  it->second.Adaptive = std::string(bytes);
  it->second.unreadable.clear();
  return saveLocked();
}

platform::Result<void> Store::saveLocked() {
  if (path_.empty()) return platform::Fail(ErrNoStorePath);
  OrderedJson doc = OrderedJson::object();
  for (const auto& [key, e] : m_) {
    if (!e.unreadable.empty()) {
      auto kept = platform::json::ParseOrdered(e.unreadable);
      if (kept) {
        doc[key] = std::move(*kept);
        continue;
      }
    }
    OrderedJson o = OrderedJson::object();
    if (e.Caps) o["caps"] = writeCaps(*e.Caps);
    if (!e.Adaptive.empty()) {
      auto a = platform::json::ParseOrdered(e.Adaptive);
      if (!a) return platform::Fail(platform::Wrap(a.error(), "lights"));
      o["adaptive"] = std::move(*a);
    }
    doc[key] = std::move(o);
  }
  std::string data = platform::json::Marshal(doc, 2);
  data.push_back('\n');
  return platform::WriteFileAtomic(path_, data, {.mode = 0600, .temp_prefix = ".lights-", .sync_dir = false});
}

}  // namespace brivanta::lights
