/*
 * Builds JSON by appending to one growing string, with no document tree in between. database walks
 * accessories, services and characteristics; for each characteristic meta copies the description
 * into a charObj, rawValue renders the value, and appendChar writes the object, as it does for
 * charsBody. configHash hashes that same text without values, so a change to the order or spelling
 * of what is written here also changes the hash. parseID goes the other way, from text to a pair
 * of numbers.
 */
#include "pellow/hap/db.h"

#include <charconv>
#include <cmath>

#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/json.h"

namespace pellow::hap {
namespace {

// The caller keeps one `first` flag per object: the first call clears it, later calls put a comma
// in front. The key is written unescaped, so it must need no escaping.
void member(std::string& out, bool& first, std::string_view k) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += k;
  out += "\":";
}

void quoted(std::string& out, std::string_view s) { platform::json::AppendQuoted(out, s); }

void number(std::string& out, double d) { out += platform::json::FormatFloat(d); }

template <typename T>
void list(std::string& out, const std::vector<T>& xs) {
  out += '[';
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ',';
    if constexpr (std::is_same_v<T, std::string>) {
      quoted(out, xs[i]);
    } else {
      out += std::to_string(xs[i]);
    }
  }
  out += ']';
}

// The whole text must be digits: from_chars takes no sign or leading space for an unsigned type,
// "12x" fails because parsing stops before the end, and 18446744073709551616 fails as out of
// range.
std::optional<std::uint64_t> parseUint(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

void appendChar(std::string& out, const charObj& o) {
  bool first = true;
  out += '{';
  // Zero stands for "no aid"; database relies on this, since there the enclosing accessory carries
  // the aid.
  if (o.aid) {
    member(out, first, "aid");
    out += std::to_string(o.aid);
  }
  member(out, first, "iid");
  out += std::to_string(o.iid);
  if (!o.type.empty()) {
    member(out, first, "type");
    quoted(out, o.type);
  }
  if (!o.perms.empty()) {
    member(out, first, "perms");
    list(out, o.perms);
  }
  if (!o.format.empty()) {
    member(out, first, "format");
    quoted(out, o.format);
  }
  // Appended without quoting, so the caller must supply finished JSON such as rawValue returns.
  if (o.value) {
    member(out, first, "value");
    out += *o.value;
  }
  if (!o.unit.empty()) {
    member(out, first, "unit");
    quoted(out, o.unit);
  }
  // The limits are optionals, so a minimum of 0 is still written, whereas a maxLen of 0 counts as
  // absent.
  if (o.min) {
    member(out, first, "minValue");
    number(out, *o.min);
  }
  if (o.max) {
    member(out, first, "maxValue");
    number(out, *o.max);
  }
  if (o.step) {
    member(out, first, "minStep");
    number(out, *o.step);
  }
  if (o.maxLen != 0) {
    member(out, first, "maxLen");
    out += std::to_string(o.maxLen);
  }
  if (!o.valid.empty()) {
    member(out, first, "valid-values");
    list(out, o.valid);
  }
  if (o.ev) {
    member(out, first, "ev");
    out += *o.ev ? "true" : "false";
  }
  if (o.status) {
    member(out, first, "status");
    out += std::to_string(*o.status);
  }
  out += '}';
}

std::string charsBody(const std::vector<charObj>& objs) {
  std::string out = "{\"characteristics\":[";
  for (std::size_t i = 0; i < objs.size(); ++i) {
    if (i) out += ',';
    appendChar(out, objs[i]);
  }
  out += "]}";
  return out;
}

// Leaves aid, iid, value, ev and status alone, so callers may set those before or after.
void meta(const Characteristic& c, charObj& o, bool typeAndPerms, bool rest) {
  if (typeAndPerms) {
    o.type = c.Type;
    o.perms = c.Perms;
  }
  if (!rest) return;
  o.format = c.Format;
  o.unit = c.Unit;
  o.min = c.Min;
  o.max = c.Max;
  o.step = c.Step;
  o.maxLen = c.MaxLen;
  o.valid = c.ValidValues;
}

std::optional<std::string> rawValue(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return "null";
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d)) return std::nullopt;
    return platform::json::FormatFloat(*d);
  }
  // Only the string alternative is left here; std::get throws for any other, so a type added to
  // Value needs its own branch above.
  std::string out;
  quoted(out, std::get<std::string>(v));
  return out;
}

std::string database(const AccessoryList& accs, bool withValues) {
  std::string out = "{\"accessories\":[";
  for (std::size_t a = 0; a < accs.size(); ++a) {
    const Accessory& acc = *accs[a];
    if (a) out += ',';
    out += "{\"aid\":" + std::to_string(acc.AID) + ",\"services\":[";
    for (std::size_t s = 0; s < acc.Services.size(); ++s) {
      const Service& svc = *acc.Services[s];
      if (s) out += ',';
      out += "{\"iid\":" + std::to_string(svc.IID) + ",\"type\":";
      quoted(out, svc.Type);
      if (svc.Primary) out += ",\"primary\":true";
      if (svc.Hidden) out += ",\"hidden\":true";
      if (!svc.Linked.empty()) {
        std::vector<std::uint64_t> ids;
        // Linked services are written as their iids, so each pointer must still point to a live
        // service.
        for (const Service* l : svc.Linked) ids.push_back(l->IID);
        out += ",\"linked\":";
        list(out, ids);
      }
      out += ",\"characteristics\":[";
      for (std::size_t c = 0; c < svc.Chars.size(); ++c) {
        Characteristic& ch = *svc.Chars[c];
        if (c) out += ',';
        charObj o;
        o.iid = ch.IID;
        meta(ch, o, true, true);
        if (withValues && ch.has("pr")) {
          auto v = ch.read();
          // A failed read gives "value":null, but a successful read of NaN or infinity gives no
          // text, and the member is left out.
          o.value = v ? rawValue(*v) : std::optional<std::string>("null");
        }
        appendChar(out, o);
      }
      out += "]}";
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

std::string configHash(const AccessoryList& list) {
  // Leaving values out keeps the hash steady while accessories change state, and no characteristic
  // is read to compute it.
  std::string db = database(list, false);
  auto sum = platform::Sha256Sum(std::span(reinterpret_cast<const std::uint8_t*>(db.data()), db.size()));
  return platform::HexEncode(sum);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parseID(std::string_view text) {
  // Splits at the first dot: "2.10" gives 2 and 10, while "2.10.1" fails because "10.1" is no
  // number, and ".5" fails on its empty half.
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto aid = parseUint(text.substr(0, dot));
  auto iid = parseUint(text.substr(dot + 1));
  if (!aid || !iid) return std::nullopt;
  return std::pair{*aid, *iid};
}

}  // namespace pellow::hap
