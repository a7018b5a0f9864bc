// The requests of a verified controller: reading and writing characteristics,
// timed writes, snapshots, and identify before pairing.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pellow/hap/conn.h"
#include "platform/json.h"

namespace pellow::hap {

namespace {

using platform::json::Json;

constexpr std::string_view kJSON = "application/hap+json";
constexpr std::uint64_t kMaxTTL = 3'600'000;  // ms

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a query part ("+" is a blank).
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && unhex(s[i + 1]) >= 0 && unhex(s[i + 2]) >= 0) {
      out += static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first value of a query parameter, decoded; empty when absent.
std::string queryGet(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = part.find('=');
    if (unescape(part.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : unescape(part.substr(eq + 1));
  }
  return {};
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

// Readers of optional members with the types a strict decoder demands: a
// member of the wrong type fails the whole body.
bool getUint(const Json& obj, std::string_view name, std::optional<std::uint64_t>& out) {
  const Json* v = platform::json::Find(obj, name);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_number_unsigned()) return false;
  out = v->get<std::uint64_t>();
  return true;
}

bool getInt(const Json& obj, std::string_view name, std::int64_t& out) {
  const Json* v = platform::json::Find(obj, name);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_number_integer()) return false;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
  out = v->get<std::int64_t>();
  return true;
}

bool getBool(const Json& obj, std::string_view name, std::optional<bool>& out) {
  const Json* v = platform::json::Find(obj, name);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool getString(const Json& obj, std::string_view name, std::string& out) {
  const Json* v = platform::json::Find(obj, name);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// A written value as the JSON decoding gives it: a bool, a double, a text,
// or a list or object.
Input decoded(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return v.get<std::string>();
  return Compound{};
}

std::optional<Json> parseObject(const std::string& body) {
  auto j = platform::json::Parse(body);
  if (!j || !j->is_object()) return std::nullopt;
  return std::move(*j);
}

}  // namespace

bool conn::readChars(const Request& req) {
  const std::string query = req.Query();
  const std::vector<std::string> ids = split(queryGet(query, "id"), ',');
  const bool withMeta = queryGet(query, "meta") == "1";
  const bool withPerms = queryGet(query, "perms") == "1";
  const bool withType = queryGet(query, "type") == "1";
  const bool withEv = queryGet(query, "ev") == "1";
  std::vector<charObj> objs;
  bool failed = false;
  for (const std::string& id : ids) {
    auto parsed = parseID(id);
    if (!parsed) return status(400, kInvalidValue);
    charObj o;
    o.aid = parsed->first;
    o.iid = parsed->second;
    const key k{o.aid, o.iid};
    std::shared_ptr<Characteristic> c;
    bool down = false, subscribed = false;
    {
      std::lock_guard lock(s_.mu_);
      if (auto it = s_.now_.index.find(k); it != s_.now_.index.end()) c = it->second;
      if (auto it = s_.now_.owner.find(k); it != s_.now_.owner.end()) down = !it->second->Reachable();
      subscribed = events_.contains(k);
    }
    if (!c) {
      o.status = kNotFound;
    } else if (!c->has("pr")) {
      o.status = kWriteOnly;
    } else if (down) {
      o.status = kUnableToCommunicate;
    } else if (auto v = c->read(); !v) {
      o.status = toStatus(v.error()).Code;
    } else {
      o.value = rawValue(*v);
      meta(*c, o, false, withMeta);
      if (withPerms) o.perms = c->Perms;
      if (withType) o.type = c->Type;
      if (withEv) o.ev = subscribed;
    }
    failed = failed || o.status.has_value();
    objs.push_back(std::move(o));
  }
  if (!failed) return respond(200, kJSON, charsBody(objs));
  for (charObj& o : objs) {
    if (!o.status) o.status = kSuccess;
  }
  return respond(207, kJSON, charsBody(objs));
}

bool conn::prepare(const std::string& body) {
  auto j = parseObject(body);
  std::optional<std::uint64_t> ttl, pid;
  if (!j || !getUint(*j, "ttl", ttl) || !getUint(*j, "pid", pid) || !ttl || !pid) {
    return status(400, kInvalidValue);
  }
  timedPID_ = *pid;
  timedUntil_ = s_.now() + std::chrono::milliseconds(std::min(*ttl, kMaxTTL));
  return status(200, kSuccess);
}

bool conn::writeChars(const std::string& body) {
  struct item {
    std::optional<std::uint64_t> aid, iid;
    std::optional<Input> value;
    std::optional<bool> ev, r;
  };
  auto j = parseObject(body);
  if (!j) return status(400, kInvalidValue);
  const Json* chars = platform::json::Find(*j, "characteristics");
  std::optional<std::uint64_t> pid;
  if (chars == nullptr || !chars->is_array() || chars->empty() || !getUint(*j, "pid", pid)) {
    return status(400, kInvalidValue);
  }
  std::vector<item> items;
  for (const Json& e : *chars) {
    item it;
    if (!e.is_object() || !getUint(e, "aid", it.aid) || !getUint(e, "iid", it.iid) || !getBool(e, "ev", it.ev) ||
        !getBool(e, "r", it.r)) {
      return status(400, kInvalidValue);
    }
    if (const Json* v = platform::json::Find(e, "value"); v != nullptr && !v->is_null()) it.value = decoded(*v);
    items.push_back(std::move(it));
  }
  bool timed = false;
  if (pid) {
    timed = timedPID_ && *timedPID_ == *pid && s_.now() < timedUntil_;
    timedPID_.reset();
    if (!timed) return status(400, kInvalidValue);
  }
  std::vector<charObj> objs;
  bool plain = true;
  for (const item& it : items) {
    charObj o;
    o.aid = it.aid.value_or(0);
    o.iid = it.iid.value_or(0);
    written w = writeChar(o.aid, o.iid, it.value, it.ev, timed);
    o.status = w.status;
    // The response value goes back only when asked for and not empty.
    if (w.status == kSuccess && it.r.value_or(false) && w.response && *w.response != Value(std::string())) {
      o.value = rawValue(*w.response);
    }
    plain = plain && w.status == kSuccess && !o.value;
    objs.push_back(std::move(o));
  }
  if (plain) return respond(204, "", "");
  return respond(207, kJSON, charsBody(objs));
}

conn::written conn::writeChar(std::uint64_t aid, std::uint64_t iid, const std::optional<Input>& value,
                              std::optional<bool> ev, bool timed) {
  const key k{aid, iid};
  std::shared_ptr<Characteristic> c;
  bool down = false;
  {
    std::lock_guard lock(s_.mu_);
    if (auto it = s_.now_.index.find(k); it != s_.now_.index.end()) c = it->second;
    if (auto it = s_.now_.owner.find(k); it != s_.now_.owner.end()) down = !it->second->Reachable();
  }
  if (!c) return {kNotFound, {}};
  if (ev) {
    if (!c->has("ev")) return {kNotifyUnsupported, {}};
    std::lock_guard lock(s_.mu_);
    if (*ev) {
      events_.insert(k);
    } else {
      events_.erase(k);
    }
  }
  if (!value) return {kSuccess, {}};
  if (!c->has("pw")) return {kReadOnly, {}};
  if (c->has("tw") && !timed) return {kInvalidValue, {}};
  if (down) return {kUnableToCommunicate, {}};
  std::optional<Value> v = c->coerce(*value);
  if (!v) return {kInvalidValue, {}};
  const std::uint64_t gen = c->generation();
  std::optional<Value> response;
  platform::Result<Input> result = Input();
  bool replaces = false;
  if (c->OnWriteFrom) {
    Session session;
    {
      std::lock_guard lock(s_.mu_);
      session.Controller = ctrl_ ? ctrl_->ID : std::string();
      session.Shared = shared_;
    }
    result = c->OnWriteFrom(*v, session);
    replaces = true;
  } else if (c->OnWriteValue) {
    result = c->OnWriteValue(*v);
    replaces = true;
  } else if (c->OnWrite) {
    if (auto r = c->OnWrite(*v); !r) result = platform::Fail(r.error());
  }
  if (!result) {
    s_.logf(fmt::format("hap: write {}.{}: {}", aid, iid, result.error()));
    return {toStatus(result.error()).Code, {}};
  }
  if (replaces) {
    v = normalize(c->Format, *result);
    if (c->has("wr")) response = v;
  }
  if (c->has("pr") && c->storeWritten(*v, gen)) s_.notify(*c, this);
  return {kSuccess, response};
}

void conn::identify() {
  std::shared_ptr<Characteristic> c;
  {
    std::lock_guard lock(s_.mu_);
    if (!s_.now_.accs.empty() && !s_.now_.accs[0]->Services.empty()) c = s_.now_.accs[0]->Services[0]->Char("14");
  }
  if (c && c->OnWrite) (void)c->OnWrite(Value(true));
}

bool conn::resource(const std::string& body) {
  auto j = parseObject(body);
  std::optional<std::uint64_t> aid;
  std::string type;
  std::int64_t width = 0, height = 0;
  if (!j || !getUint(*j, "aid", aid) || !getString(*j, "resource-type", type) || !getInt(*j, "image-width", width) ||
      !getInt(*j, "image-height", height)) {
    return status(400, kInvalidValue);
  }
  if (type != "image" || !s_.Snapshot) return status(404, kOutOfResources);
  const std::uint64_t a = aid.value_or(0) == 0 ? 1 : *aid;
  auto img = s_.Snapshot(a, width, height);
  if (img && !img->empty()) return respond(200, "image/jpeg", std::string(img->begin(), img->end()));
  s_.logf(fmt::format("hap: snapshot for {}: {}", a, img ? std::string("<nil>") : img.error().Text()));
  return status(500, kUnableToCommunicate);
}

}  // namespace pellow::hap
