/*
 * Turns the bridge's JSON into light records by describing each record as a table of bindings,
 * which the JSON library then walks. The small helpers build targets for numbers, nested objects
 * and optional blocks; the field functions combine them into tables that point straight into the
 * record being filled. Every public function but AnswerOptions fills a local value and returns it
 * only when the decode succeeded, so a half-filled record never gets out. They share the options
 * of AnswerOptions, and thereby the key matching and the error texts.
 */
#include "internal/drivers/hue/light/decode.h"

#include <fmt/format.h>

#include <limits>

#include <nlohmann/json.hpp>


namespace brivanta::drivers::hue::light::decode {

namespace json = platform::json;
using platform::Fail;
using platform::Result;

namespace {

// A number of the answer, kept as a double or cut to an int.
json::Binding hueNumber(std::string_view key, double& out) { return {key, &out, "number"}; }
// The fraction is cut off towards zero, so 500.9 becomes 500. The bounds lie one past int on each
// side and are exclusive, so whatever still truncates into range passes, such as 2147483647.9; NaN
// fails the comparison. Returning false makes the decode fail with the mismatch text.
json::Binding hueNumberInt(std::string_view key, int& out) {
  return {key, json::Custom{[&out](const json::Scalar& v) -> Result<bool> {
            // A number past int is refused rather than converted, which
            // would be undefined.
            if (v.kind != json::Kind::kNumber || !(v.number > -2147483649.0 && v.number < 2147483648.0)) return false;
            out = static_cast<int>(v.number);
            return true;
          }},
          "number"};
}

// what completes the text "cannot unmarshal {kind} into {what}", which is why members pass "field
// xy" and whole values "a light". open is not called here but handed on, so whatever it captures
// by reference must outlive the decode.
json::Target hueObject(std::string_view what, std::function<json::Bindings()> open) {
  return json::Nested{json::Nested::Shape::kOne, what, std::move(open), {}};
}
template <typename T>
json::Target hueOptional(std::optional<T>& out, std::string_view what, std::function<json::Bindings(T&)> fields) {
  // Opening the object puts a fresh T in place before its fields are bound, so nothing of an
  // earlier value survives. The last callback empties the optional, which is how a null colour
  // ends as none. fields is copied into the closure because the parameter is gone by the time it
  // runs.
  return json::Nested{json::Nested::Shape::kOptional, what, [&out, fields] {
                        out = T{};
                        return fields(*out);
                      },
                      [&out] { out.reset(); }};
}

json::Bindings huePointFields(XY& p) { return {hueNumber("x", p.X), hueNumber("y", p.Y)}; }
json::Bindings hueRefFields(light::Resource::Ref& r) { return {{"rid", &r.RID}, {"rtype", &r.RType}}; }
json::Target hueRefIn(light::Resource::Ref& r, std::string_view what) {
  return hueObject(what, [&r] { return hueRefFields(r); });
}

// The closures capture c and g by reference, which reaches the record itself and not the
// parameter, so they stay usable after this function has returned.
json::Bindings hueColorFields(light::Resource::ColorBlock& c) {
  return {
      {"xy", hueObject("field xy", [&c] { return huePointFields(c.XY); })},
      {"gamut", hueOptional<Gamut>(c.Gamut, "field gamut",
                                [](Gamut& g) {
                                  return json::Bindings{
                                      {"red", hueObject("field red", [&g] { return huePointFields(g.Red); })},
                                      {"green", hueObject("field green", [&g] { return huePointFields(g.Green); })},
                                      {"blue", hueObject("field blue", [&g] { return huePointFields(g.Blue); })},
                                  };
                                })},
      {"gamut_type", &c.Type},
  };
}

// mirek has to be a whole number within int, unlike the schema limits, whose fraction is cut: 366
// is taken and 1.5 refused. int64 can be empty and is tested before it is read. 4294967662 fits
// int64 but not int, and a bare cast could turn it into 366.
json::Bindings hueTemperatureFields(light::Resource::Temperature& t) {
  auto mirek = json::Custom{[&t](const json::Scalar& v) -> Result<bool> {
    if (v.kind != json::Kind::kNumber || v.fraction) return false;
    // Past int it is refused as a fraction is, not wrapped into another value.
    if (!v.int64 || *v.int64 < std::numeric_limits<int>::min() || *v.int64 > std::numeric_limits<int>::max()) {
      return false;
    }
    t.Mirek = static_cast<int>(*v.int64);
    return true;
  }};
  return {
      {"mirek", mirek, {}, json::Null::kKeep, "json: cannot unmarshal {kind} into field {key}"},
      {"mirek_valid", &t.MirekValid},
      {"mirek_schema", hueObject("field mirek_schema",
                              [&t] {
                                return json::Bindings{hueNumberInt("mirek_minimum", t.MirekSchema.Min),
                                                      hueNumberInt("mirek_maximum", t.MirekSchema.Max)};
                              })},
  };
}

// The order of the entries shows in the errors: of several bad members the first one listed here
// is reported, so {"on":1,"id":2} fails on id.
json::Bindings hueLightFields(light::Resource& r) {
  return {
      {"id", &r.ID},
      {"id_v1", &r.IDv1},
      {"metadata", hueObject("field metadata", [&r] { return json::Bindings{{"name", &r.Metadata.Name}}; })},
      {"owner", hueRefIn(r.Owner, "field owner")},
      {"on", hueObject("field on", [&r] { return json::Bindings{{"on", &r.On.On}}; })},
      {"dimming", hueObject("field dimming",
                         [&r] {
                           return json::Bindings{hueNumber("brightness", r.Dimming.Brightness),
                                                 hueNumber("min_dim_level", r.Dimming.MinDimLevel)};
                         })},
      {"color", hueOptional<light::Resource::ColorBlock>(r.Color, "field color", hueColorFields)},
      {"color_temperature",
       hueOptional<light::Resource::Temperature>(r.ColorTemperature, "field color_temperature", hueTemperatureFields)},
  };
}

// Reads v (the whole value) into target; null is refused as its wrong kind
// unless nullOk.
Result<void> hueWhole(const json::Json& v, json::Target target, std::string_view mismatch = {},
                   json::Null null = json::Null::kRefuse) {
  // A bare value is wrapped in a binding without a key, so the null rule and the mismatch text
  // apply to it as to a member.
  return json::DecodeValue(v, json::Binding{{}, std::move(target), {}, null, mismatch}, AnswerOptions());
}

}  // namespace

const json::Options& AnswerOptions() {
  // Built once, on the first call, and shared by reference afterwards; the initialisation of a
  // local static is thread-safe.
  static const json::Options o{
      .fold = json::Fold::kASCII,
      .mismatch = "json: cannot unmarshal {kind} into field {key} of type {type}",
      .not_object = "json: cannot unmarshal {kind} into {what}",
      .kinds = {"null", "boolean", "number", "string", "array", "object"},
  };
  return o;
}

Result<std::string> Text(const json::Json& obj, std::string_view key) {
  std::string out;
  if (auto r = json::Decode(obj, {{key, &out}}, AnswerOptions()); !r) return Fail(r.error());
  return out;
}

Result<std::vector<json::Json>> List(const json::Json& v) {
  std::vector<json::Json> out;
  auto item = [](json::Json& e) {
    // Copies whatever is there and never refuses, so mixed elements and nulls are kept:
    // [1,null,"a",{}] gives four.
    return json::Custom{[&e](const json::Scalar& s) -> Result<bool> {
      e = *s.json;
      return true;
    }};
  };
  if (auto r = hueWhole(v, json::EachOf(out, item), kNotList, json::Null::kKeep); !r) return Fail(r.error());
  return out;
}

Result<light::Resource::Ref> Ref(const json::Json& v) {
  light::Resource::Ref out;
  if (auto r = hueWhole(v, hueRefIn(out, "a reference")); !r) return Fail(r.error());
  return out;
}

Result<std::vector<light::Resource::Ref>> Refs(const json::Json& obj, std::string_view key) {
  std::vector<light::Resource::Ref> out;
  auto item = [](light::Resource::Ref& r) { return hueRefIn(r, "a reference"); };
  // A null list leaves the result empty, but a null element is an error, so no empty reference
  // stands in for it.
  const json::Bindings fields = {
      {key, json::EachOf(out, item, json::NullItem::kRefuse), {}, json::Null::kKeep, kNotList}};
  if (auto r = json::Decode(obj, fields, AnswerOptions()); !r) return Fail(r.error());
  return out;
}

Result<std::string> MetaName(const json::Json& obj) {
  std::string out;
  const json::Bindings fields = {
      {"metadata", hueObject("field metadata", [&out] { return json::Bindings{{"name", &out}}; })}};
  if (auto r = json::Decode(obj, fields, AnswerOptions()); !r) return Fail(r.error());
  return out;
}

Result<light::Resource> Light(const json::Json& v) {
  light::Resource out;
  if (auto r = hueWhole(v, hueObject("a light", [&out] { return hueLightFields(out); })); !r) return Fail(r.error());
  return out;
}

Result<std::vector<light::Resource>> Lights(const json::Json& data) {
  std::vector<light::Resource> out;
  // One bad or null light fails the whole list; it is not skipped.
  auto item = [](light::Resource& r) { return hueObject("a light", [&r] { return hueLightFields(r); }); };
  if (auto r = hueWhole(data, json::EachOf(out, item, json::NullItem::kRefuse), kNotList, json::Null::kKeep); !r) {
    return Fail(r.error());
  }
  return out;
}

}  // namespace brivanta::drivers::hue::light::decode
