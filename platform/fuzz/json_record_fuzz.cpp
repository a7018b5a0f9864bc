// Feeds arbitrary text to the JSON record decoder under each set of rules.
// Beyond "no crash", it checks what the rules promise: refusing unknown keys
// only adds failures, the choice of which failure to report never changes
// whether there is one, a record that decodes and is written again
// decodes to the same text, and reading from the text agrees with the parser:
// it fails exactly when parsing does, a raw value is the text itself, and the
// last raw member of each key reads as the parsed member.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/json_record.h"

namespace {

namespace pj = platform::json;

struct Point {
  double x = 0;
  std::int64_t n = 0;
};
struct Rec {
  std::string s;
  std::int64_t i = 0;
  bool b = false;
  pj::OrderedJson raw;
  std::vector<pj::OrderedJson> list;
  std::vector<std::string> texts;
  std::vector<std::int64_t> numbers;
};

constexpr pj::Field<Rec> kRecFields[] = {
    {"s", &Rec::s},
    {"i", &Rec::i, pj::Opt::kYes},
    {"b", &Rec::b, pj::Opt::kYes},
    {"raw", &Rec::raw, pj::Opt::kYes},
    {"list", &Rec::list},
    {"texts", &Rec::texts, pj::Opt::kYes},
    {"numbers", &Rec::numbers},
};

pj::Bindings PointFields(Point& p) {
  return {{"x", &p.x},
          {"n", pj::Custom{[&p](const pj::Scalar& v) -> platform::Result<bool> {
             if (v.kind == pj::Kind::kString) return platform::Fail("n: text");
             if (!v.int64) return false;
             p.n = *v.int64;
             return true;
           }}}};
}

struct Wide {
  std::uint64_t u = 0;
  std::optional<std::string> os;
  std::optional<bool> ob;
  Point one;
  std::optional<Point> maybe;
  std::vector<Point> many;
};

pj::Bindings WideFields(Wide& w) {
  return {{"u", &w.u},
          {"os", &w.os},
          {"ob", &w.ob, {}, pj::Null::kReset},
          {"one", pj::ObjectOf(w.one, PointFields, "a point")},
          {"maybe", pj::OptionalOf(w.maybe, PointFields, "a point"), {}, pj::Null::kReset},
          {"many", pj::ListOf(w.many, PointFields, "a point")}};
}

bool DecodeWide(const pj::OrderedJson& doc, const pj::Options& o) {
  Wide w;
  return pj::Decode(doc, WideFields(w), o).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = pj::ParseOrdered(text);
  std::string whole;
  const bool read = pj::DecodeTextValue(text, {"v", pj::RawText{&whole}}).has_value();
  if (read != doc.has_value()) std::abort();
  if (!doc) return 0;
  // The parser takes a NUL byte for the end of its input.
  const std::string_view read_text = text.substr(0, text.find('\0'));
  const auto first = read_text.find_first_not_of(" \t\r\n");
  const auto last = read_text.find_last_not_of(" \t\r\n");
  if (whole != read_text.substr(first, last - first + 1)) std::abort();
  if (doc->is_object()) {
    std::vector<std::pair<std::string, std::string>> members;
    const pj::Binding all{"v", pj::MembersOf(members, [](std::string& v) { return pj::Target(pj::RawText{&v}); })};
    if (!pj::DecodeTextValue(text, all)) std::abort();
    std::map<std::string, std::string> lastOf;
    for (const auto& [key, raw] : members) lastOf[key] = raw;
    if (lastOf.size() != doc->size()) std::abort();
    for (const auto& [key, raw] : lastOf) {
      auto member = pj::ParseOrdered(raw);
      if (!member || !doc->contains(key) || *member != doc->at(key)) std::abort();
    }
  }

  for (pj::Fold fold : {pj::Fold::kASCII, pj::Fold::kSimple}) {
    const pj::Options ignore{.fold = fold};
    const pj::Options byMember{.fold = fold, .report = pj::Report::kFirstMember};
    const pj::Options refuse{.fold = fold, .unknown = pj::Unknown::kRefuse};
    const bool ok = DecodeWide(*doc, ignore);
    if (DecodeWide(*doc, byMember) != ok) std::abort();
    if (DecodeWide(*doc, refuse) && !ok) std::abort();
  }

  auto rec = pj::DecodeRecord(*doc, kRecFields);
  if (!rec) return 0;
  // A number too large for a double is written as null, which reads back as
  // no value at all.
  if (rec->raw.is_number_float() && !std::isfinite(rec->raw.get<double>())) return 0;
  const std::string once = pj::Marshal(pj::EncodeRecord(*rec, kRecFields));
  auto back = pj::ParseOrdered(once);
  if (!back) std::abort();
  auto again = pj::DecodeRecord(*back, kRecFields);
  if (!again) std::abort();
  if (pj::Marshal(pj::EncodeRecord(*again, kRecFields)) != once) std::abort();

  // The key rule is symmetric.
  if (doc->is_object()) {
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      for (pj::Fold fold : {pj::Fold::kASCII, pj::Fold::kSimple}) {
        if (pj::KeyMatches(it.key(), "s", fold) != pj::KeyMatches("s", it.key(), fold)) std::abort();
      }
    }
  }
  return 0;
}
