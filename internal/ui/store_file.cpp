// ui.json's codec and the web package's whole-file writer.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "internal/ui/store.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/rfc3339.h"

namespace brivanta::ui {

using platform::Error;
using platform::Fail;
using platform::Result;
namespace json = platform::json;

namespace {

// "json: cannot decode into "<key>": not a text" for a member that is no text.
constexpr std::string_view kNotText = "json: cannot decode into \"{key}\": not a text";

// A text member read through parse into out.
template <typename T, typename Parse>
json::Target storeParsed(T& out, Parse parse) {
  // Both captures matter: `out` is held by reference, so it must outlive the decode, while `parse`
  // is copied in. The two kinds of failure differ: false makes the decoder report the binding's
  // own message (kNotText for these members), whereas Fail passes on the parser's error, as for
  // base64 text "%%".
  return json::Custom{[&out, parse](const json::Scalar& v) -> Result<bool> {
    if (v.kind != json::Kind::kString) return false;
    auto got = parse(v.text);
    if (!got) return Fail(got.error());
    // Reached only after a good parse, so a refused text leaves `out` as it was.
    out = std::move(*got);
    return true;
  }};
}

json::Target storeBytes(std::vector<std::uint8_t>& out) {
  return storeParsed(out, [](std::string_view t) { return json::FromBase64(t); });
}

json::Target storeTime(TimePoint& out) {
  return storeParsed(out, [](std::string_view t) { return platform::ParseRFC3339(t); });
}

// The bindings point into `a`, which must stay where it is until the entry is read. Their order
// counts: with both "hash" and "id" mistyped, "id" is the one reported.
json::Bindings appFields(Store::Record::App& a) {
  return {
      {"id", &a.id, {}, json::Null::kKeep, kNotText},
      {"name", &a.name, {}, json::Null::kKeep, kNotText},
      {"hash", storeBytes(a.hash), {}, json::Null::kKeep, kNotText},
      {"added", storeTime(a.added), {}, json::Null::kKeep, kNotText},
  };
}

// A revoked session as the file holds it: both members must be there (null
// counts as there, and then as no text).
struct revokedEntry {
  std::optional<json::Scalar> id, until;
  std::string idText, untilText;  // the scalars' texts, kept past the read
};

// Accepts a scalar of any kind, leaving the type check to keepRevoked. That way a missing member
// outranks a mistyped one: {"id": 5} alone is reported as an entry without id or until, not as
// "not a text".
json::Target revokedMember(std::optional<json::Scalar>& seen, std::string& text) {
  return json::Custom{[&seen, &text](const json::Scalar& v) -> Result<bool> {
    seen = v;
    text = std::string(v.text);
    return true;
  }};
}

// Checks a revoked entry once read and adds it to revoked.
Result<void> keepRevoked(revokedEntry& e, std::map<std::string, TimePoint>& revoked) {
  if (!e.id || !e.until) return Fail("json: cannot decode into \"revoked\": an entry without id or until");
  if (e.id->kind != json::Kind::kString) return Fail("json: cannot decode into \"id\": not a text");
  auto id = json::FromBase64(e.idText);
  if (!id) return Fail(id.error());
  if (e.until->kind != json::Kind::kString) return Fail("json: cannot decode into \"until\": not a text");
  auto until = platform::ParseRFC3339(e.untilText);
  if (!until) return Fail(until.error());
  // The id becomes raw bytes held as text, zero bytes included: "AAAA" gives a key of three zero
  // bytes. If an id is listed twice, the later entry's time wins.
  revoked[std::string(id->begin(), id->end())] = *until;
  return {};
}

TimePoint wholeSecond(TimePoint t) { return std::chrono::floor<std::chrono::seconds>(t); }

}  // namespace

// Members are written in the order they are assigned here. Empty, zero and false ones are left
// out, which loses nothing because decodeRecord leaves an absent member at that same default; only
// the key is written even when empty.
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
    // The map is sorted by id, so the same revocations give the same text whatever order they were
    // made in.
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
  Store::Record r;
  // Each revoked entry is checked as soon as it is read.
  std::deque<revokedEntry> revoked;
  auto revokedItem = [&](std::string_view, std::size_t) -> std::optional<json::Target> {
    // A deque keeps references to its elements valid as it grows at the end. The callbacks below
    // hold `e` by reference, which a growing vector could leave dangling.
    revokedEntry& e = revoked.emplace_back();
    return json::Nested{json::Nested::Shape::kOne,
                        {},
                        [&e] {
                          return json::Bindings{{"id", revokedMember(e.id, e.idText), {}, json::Null::kRefuse},
                                                {"until", revokedMember(e.until, e.untilText), {}, json::Null::kRefuse}};
                        },
                        {},
                        "json: cannot decode into \"revoked\": an entry without id or until",
                        [&e, &r] { return keepRevoked(e, r.revoked); }};
  };
  // Text and 1.5 return false and get the binding's "not an integer". 9223372036854775808 is a
  // whole number but one above the int64 maximum, so it gets the range error instead.
  auto iterations = json::Custom{[&r](const json::Scalar& v) -> Result<bool> {
    if (v.kind != json::Kind::kNumber || v.fraction) return false;
    if (!v.int64) return Fail("json: \"iterations\" out of range");
    r.iterations = *v.int64;
    return true;
  }};
  auto sender = [](Store::Record::App& a) -> json::Target {
    return json::Nested{json::Nested::Shape::kOne, {}, [&a] { return appFields(a); }, {},
                        "json: cannot decode into \"senders\": not an object"};
  };
  // The bindings write straight into `r`. When several members are wrong, the one earliest in this
  // table is reported: {"wizard_done": 1, "key": 5} names "key".
  const json::Bindings fields = {
      {"setup_code", &r.setup_code, {}, json::Null::kKeep, kNotText},
      {"hash", storeBytes(r.hash), {}, json::Null::kKeep, kNotText},
      {"salt", storeBytes(r.salt), {}, json::Null::kKeep, kNotText},
      {"key", storeBytes(r.key), {}, json::Null::kKeep, kNotText},
      {"iterations", iterations, {}, json::Null::kKeep, "json: cannot decode into \"iterations\": not an integer"},
      {"wizard_done", &r.wizard_done, {}, json::Null::kKeep, "json: cannot decode into \"wizard_done\": not a flag"},
      {"senders", json::EachOf(r.senders, sender, json::NullItem::kRefuse), {}, json::Null::kKeep,
       "json: cannot decode into \"senders\": not a list"},
      {"revoked",
       std::make_shared<const json::Each>(json::Each{json::Each::Shape::kList, revokedItem, {}, json::NullItem::kRefuse}),
       {}, json::Null::kKeep, "json: cannot decode into \"revoked\": not a list"},
  };
  // Names match without regard to ASCII case, so "Wizard_Done" is read as wizard_done, and unknown
  // members are ignored.
  if (auto d = json::Decode(*parsed, fields,
                            {.fold = json::Fold::kASCII, .not_object = "json: cannot decode a non-object into the record"});
      !d) {
    return Fail(d.error());
  }
  // The record is handed out only after the whole text decoded, never half filled. Absent members
  // are no error: {"wizard_done": true} gives a record with an empty key.
  return r;
}

Result<void> writeFileOwned(const std::string& path, std::string_view data, const struct stat* old) {
  const auto slash = path.rfind('/');
  platform::AtomicOptions o;
  // The mode is fixed rather than taken from `old`, which supplies just owner and group.
  o.mode = 0600;
  // For a path ending in "/ui.json" the prefix is ".ui.json-"; a path without a slash is used
  // whole as the name.
  o.temp_prefix = "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + "-";
  // The rename puts a new file in place of the old one, so ownership has to be carried over.
  // Otherwise a file replaced by a process of another user would, at mode 0600, shut out its
  // former owner.
  if (old != nullptr) o.owner = std::pair{old->st_uid, old->st_gid};
  return platform::WriteFileAtomic(path, data, o);
}

}  // namespace brivanta::ui
