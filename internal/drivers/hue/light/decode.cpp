#include "internal/drivers/hue/light/decode.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace brivanta::drivers::hue::light::decode {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

Result<const json::Json*> Obj(const json::Json& obj, std::string_view key) {
  const json::Json* v = json::Find(obj, key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_object()) return Fail(Errorf("json: cannot unmarshal {} into field {}", v->type_name(), key));
  return v;
}

Result<double> Num(const json::Json& obj, std::string_view key) {
  const json::Json* v = json::Find(obj, key);
  if (v == nullptr || v->is_null()) return 0.0;
  if (!v->is_number())
    return Fail(Errorf("json: cannot unmarshal {} into field {} of type number", v->type_name(), key));
  return v->get<double>();
}

Result<bool> Bool(const json::Json& obj, std::string_view key) {
  const json::Json* v = json::Find(obj, key);
  if (v == nullptr || v->is_null()) return false;
  if (!v->is_boolean())
    return Fail(Errorf("json: cannot unmarshal {} into field {} of type bool", v->type_name(), key));
  return v->get<bool>();
}

Result<XY> Point(const json::Json& v) {
  if (!v.is_object()) return Fail(Errorf("json: cannot unmarshal {} into a point", v.type_name()));
  auto x = Num(v, "x");
  if (!x) return Fail(x.error());
  auto y = Num(v, "y");
  if (!y) return Fail(y.error());
  return XY{*x, *y};
}

Result<XY> PointIn(const json::Json& obj, std::string_view key) {
  auto o = Obj(obj, key);
  if (!o) return Fail(o.error());
  if (*o == nullptr) return XY{};
  return Point(**o);
}

}  // namespace

Result<std::string> Text(const json::Json& obj, std::string_view key) {
  const json::Json* v = json::Find(obj, key);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string())
    return Fail(Errorf("json: cannot unmarshal {} into field {} of type string", v->type_name(), key));
  return v->get<std::string>();
}

Result<std::vector<json::Json>> List(const json::Json& v) {
  if (v.is_null()) return std::vector<json::Json>();
  if (!v.is_array()) return Fail(Errorf("json: cannot unmarshal {} into a list", v.type_name()));
  return std::vector<json::Json>(v.begin(), v.end());
}

Result<light::Resource::Ref> Ref(const json::Json& v) {
  if (!v.is_object()) return Fail(Errorf("json: cannot unmarshal {} into a reference", v.type_name()));
  auto rid = Text(v, "rid");
  if (!rid) return Fail(rid.error());
  auto rtype = Text(v, "rtype");
  if (!rtype) return Fail(rtype.error());
  return light::Resource::Ref{*rid, *rtype};
}

Result<std::vector<light::Resource::Ref>> Refs(const json::Json& obj, std::string_view key) {
  const json::Json* v = json::Find(obj, key);
  std::vector<light::Resource::Ref> out;
  if (v == nullptr) return out;
  auto l = List(*v);
  if (!l) return Fail(l.error());
  for (const json::Json& e : *l) {
    auto r = Ref(e);
    if (!r) return Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Result<std::string> MetaName(const json::Json& obj) {
  auto m = Obj(obj, "metadata");
  if (!m) return Fail(m.error());
  if (*m == nullptr) return std::string();
  return Text(**m, "name");
}

Result<light::Resource> Light(const json::Json& v) {
  if (!v.is_object()) return Fail(Errorf("json: cannot unmarshal {} into a light", v.type_name()));
  light::Resource r;
  auto fail = [](const platform::Error& e) { return Fail(e); };
  auto id = Text(v, "id");
  if (!id) return fail(id.error());
  r.ID = *id;
  auto v1 = Text(v, "id_v1");
  if (!v1) return fail(v1.error());
  r.IDv1 = *v1;
  auto name = MetaName(v);
  if (!name) return fail(name.error());
  r.Metadata.Name = *name;
  if (auto o = Obj(v, "owner"); !o) {
    return fail(o.error());
  } else if (*o != nullptr) {
    auto ref = Ref(**o);
    if (!ref) return fail(ref.error());
    r.Owner = *ref;
  }
  if (auto o = Obj(v, "on"); !o) {
    return fail(o.error());
  } else if (*o != nullptr) {
    auto b = Bool(**o, "on");
    if (!b) return fail(b.error());
    r.On.On = *b;
  }
  if (auto o = Obj(v, "dimming"); !o) {
    return fail(o.error());
  } else if (*o != nullptr) {
    auto b = Num(**o, "brightness");
    auto m = Num(**o, "min_dim_level");
    if (!b) return fail(b.error());
    if (!m) return fail(m.error());
    r.Dimming.Brightness = *b;
    r.Dimming.MinDimLevel = *m;
  }
  if (auto o = Obj(v, "color"); !o) {
    return fail(o.error());
  } else if (*o != nullptr) {
    light::Resource::ColorBlock c;
    auto xy = PointIn(**o, "xy");
    if (!xy) return fail(xy.error());
    c.XY = *xy;
    auto g = Obj(**o, "gamut");
    if (!g) return fail(g.error());
    if (*g != nullptr) {
      Gamut gm;
      for (auto [key, out] : {std::pair<const char*, XY*>{"red", &gm.Red}, {"green", &gm.Green}, {"blue", &gm.Blue}}) {
        auto p = PointIn(**g, key);
        if (!p) return fail(p.error());
        *out = *p;
      }
      c.Gamut = gm;
    }
    auto t = Text(**o, "gamut_type");
    if (!t) return fail(t.error());
    c.Type = *t;
    r.Color = c;
  }
  if (auto o = Obj(v, "color_temperature"); !o) {
    return fail(o.error());
  } else if (*o != nullptr) {
    light::Resource::Temperature t;
    const json::Json* m = json::Find(**o, "mirek");
    if (m != nullptr && !m->is_null()) {
      if (!m->is_number_integer()) return Fail(Errorf("json: cannot unmarshal {} into field mirek", m->type_name()));
      t.Mirek = m->get<int>();
    }
    auto valid = Bool(**o, "mirek_valid");
    if (!valid) return fail(valid.error());
    t.MirekValid = *valid;
    auto s = Obj(**o, "mirek_schema");
    if (!s) return fail(s.error());
    if (*s != nullptr) {
      auto lo = Num(**s, "mirek_minimum");
      auto hi = Num(**s, "mirek_maximum");
      if (!lo) return fail(lo.error());
      if (!hi) return fail(hi.error());
      t.MirekSchema.Min = static_cast<int>(*lo);
      t.MirekSchema.Max = static_cast<int>(*hi);
    }
    r.ColorTemperature = t;
  }
  return r;
}

Result<std::vector<light::Resource>> Lights(const json::Json& data) {
  auto l = List(data);
  if (!l) return Fail(l.error());
  std::vector<light::Resource> out;
  for (const json::Json& e : *l) {
    auto r = Light(e);
    if (!r) return Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace brivanta::drivers::hue::light::decode
