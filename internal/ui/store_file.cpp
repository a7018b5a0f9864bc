// ui.json's codec and the web package's whole-file writer.
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "internal/ui/store.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/rfc3339.h"

namespace brivanta::ui {

using platform::Error;
using platform::Fail;
using platform::Result;
namespace json = platform::json;

namespace {

Result<std::string> storeText(const json::Json& v, std::string_view key) {
  if (!v.is_string()) return Fail(platform::Errorf("json: cannot decode into \"{}\": not a text", key));
  return v.get<std::string>();
}

Result<std::vector<std::uint8_t>> storeBytes(const json::Json& v, std::string_view key) {
  auto t = storeText(v, key);
  if (!t) return Fail(t.error());
  return json::FromBase64(*t);
}

Result<TimePoint> storeTime(const json::Json& v, std::string_view key) {
  auto t = storeText(v, key);
  if (!t) return Fail(t.error());
  return platform::ParseRFC3339(*t);
}

TimePoint wholeSecond(TimePoint t) { return std::chrono::floor<std::chrono::seconds>(t); }

}  // namespace

std::string encodeRecord(const Store::Record& r) {
  json::OrderedJson o = json::OrderedJson::object();
  if (!r.setup_code.empty()) o["setup_code"] = r.setup_code;
  if (!r.hash.empty()) o["hash"] = json::Base64(r.hash);
  if (!r.salt.empty()) o["salt"] = json::Base64(r.salt);
  if (r.iterations != 0) o["iterations"] = r.iterations;
  o["key"] = json::Base64(r.key);
  if (r.wizard_done) o["wizard_done"] = true;
  if (!r.senders.empty()) {
    auto list = json::OrderedJson::array();
    for (const auto& s : r.senders) {
      json::OrderedJson e = json::OrderedJson::object();
      e["id"] = s.id;
      e["name"] = s.name;
      e["hash"] = json::Base64(s.hash);
      e["added"] = platform::FormatRFC3339(wholeSecond(s.added));
      list.push_back(std::move(e));
    }
    o["senders"] = std::move(list);
  }
  // Sessions signed out before their hour ended, so that a restart does not
  // bring them back.
  if (!r.revoked.empty()) {
    auto list = json::OrderedJson::array();
    for (const auto& [id, until] : r.revoked) {
      json::OrderedJson e = json::OrderedJson::object();
      e["id"] = json::Base64(std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
      e["until"] = platform::FormatRFC3339(until);
      list.push_back(std::move(e));
    }
    o["revoked"] = std::move(list);
  }
  return json::Marshal(o, 2) + "\n";
}

Result<Store::Record> decodeRecord(std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed) return Fail(parsed.error());
  const json::Json& v = *parsed;
  Store::Record r;
  if (v.is_null()) return r;
  if (!v.is_object()) return Fail("json: cannot decode a non-object into the record");
  if (const auto* f = json::Find(v, "setup_code"); f && !f->is_null()) {
    auto t = storeText(*f, "setup_code");
    if (!t) return Fail(t.error());
    r.setup_code = *t;
  }
  struct BytesKey {
    const char* key;
    std::vector<std::uint8_t>* out;
  };
  for (const BytesKey& b : {BytesKey{"hash", &r.hash}, BytesKey{"salt", &r.salt}, BytesKey{"key", &r.key}}) {
    const auto* f = json::Find(v, b.key);
    if (!f || f->is_null()) continue;
    auto bytes = storeBytes(*f, b.key);
    if (!bytes) return Fail(bytes.error());
    *b.out = std::move(*bytes);
  }
  if (const auto* f = json::Find(v, "iterations"); f && !f->is_null()) {
    if (!f->is_number_integer()) return Fail("json: cannot decode into \"iterations\": not an integer");
    if (f->is_number_unsigned() && f->get<std::uint64_t>() > INT64_MAX)
      return Fail("json: \"iterations\" out of range");
    r.iterations = f->get<std::int64_t>();
  }
  if (const auto* f = json::Find(v, "wizard_done"); f && !f->is_null()) {
    if (!f->is_boolean()) return Fail("json: cannot decode into \"wizard_done\": not a flag");
    r.wizard_done = f->get<bool>();
  }
  if (const auto* f = json::Find(v, "senders"); f && !f->is_null()) {
    if (!f->is_array()) return Fail("json: cannot decode into \"senders\": not a list");
    for (const auto& e : *f) {
      if (!e.is_object()) return Fail("json: cannot decode into \"senders\": not an object");
      Store::Record::App app;
      if (const auto* g = json::Find(e, "id"); g && !g->is_null()) {
        auto t = storeText(*g, "id");
        if (!t) return Fail(t.error());
        app.id = *t;
      }
      if (const auto* g = json::Find(e, "name"); g && !g->is_null()) {
        auto t = storeText(*g, "name");
        if (!t) return Fail(t.error());
        app.name = *t;
      }
      if (const auto* g = json::Find(e, "hash"); g && !g->is_null()) {
        auto b = storeBytes(*g, "hash");
        if (!b) return Fail(b.error());
        app.hash = std::move(*b);
      }
      if (const auto* g = json::Find(e, "added"); g && !g->is_null()) {
        auto t = storeTime(*g, "added");
        if (!t) return Fail(t.error());
        app.added = *t;
      }
      r.senders.push_back(std::move(app));
    }
  }
  if (const auto* f = json::Find(v, "revoked"); f && !f->is_null()) {
    if (!f->is_array()) return Fail("json: cannot decode into \"revoked\": not a list");
    for (const auto& e : *f) {
      const auto* id = e.is_object() ? json::Find(e, "id") : nullptr;
      const auto* until = e.is_object() ? json::Find(e, "until") : nullptr;
      if (!id || !until) return Fail("json: cannot decode into \"revoked\": an entry without id or until");
      auto b = storeBytes(*id, "id");
      if (!b) return Fail(b.error());
      auto t = storeTime(*until, "until");
      if (!t) return Fail(t.error());
      r.revoked[std::string(b->begin(), b->end())] = *t;
    }
  }
  return r;
}

Result<void> writeFileOwned(const std::string& path, std::string_view data, const struct stat* old) {
  const auto slash = path.rfind('/');
  platform::AtomicOptions o;
  o.mode = 0600;
  o.temp_prefix = "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + "-";
  if (old != nullptr) o.owner = std::pair{old->st_uid, old->st_gid};
  return platform::WriteFileAtomic(path, data, o);
}

}  // namespace brivanta::ui
