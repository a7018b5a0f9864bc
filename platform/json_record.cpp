#include "platform/json_record.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/strings.h"

namespace platform::json {
namespace {

template <typename J>
Kind KindOfValue(const J& v) {
  switch (v.type()) {
    case J::value_t::boolean: return Kind::kBool;
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    case J::value_t::number_float: return Kind::kNumber;
    case J::value_t::string: return Kind::kString;
    case J::value_t::array: return Kind::kArray;
    case J::value_t::object: return Kind::kObject;
    default: return Kind::kNull;
  }
}

// pattern with {kind}, {key}, {qkey}, {type}, {what} and {member} filled
// in; other braces are kept as they are.
std::string Render(std::string_view pattern, const Options& o, Kind kind, std::string_view key,
                   std::string_view type, std::string_view what, std::string_view member = {}) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '{') {
      const std::size_t close = pattern.find('}', i);
      const std::string_view name =
          close == std::string_view::npos ? std::string_view() : pattern.substr(i + 1, close - i - 1);
      bool known = true;
      if (name == "kind") {
        out += o.kinds[static_cast<std::size_t>(kind)];
      } else if (name == "key") {
        out += key;
      } else if (name == "qkey") {
        out += Quote(key);
      } else if (name == "type") {
        out += type;
      } else if (name == "what") {
        out += what;
      } else if (name == "member") {
        out += member;
      } else {
        known = false;
      }
      if (known) {
        i = close + 1;
        continue;
      }
    }
    out.push_back(pattern[i++]);
  }
  return out;
}

// The next letter of s at i, folded the simple way: ASCII letters in lower
// case, the Kelvin sign as "k" and the long s as "s"; other bytes as they are.
char NextFolded(std::string_view s, std::size_t& i) {
  if (s.substr(i, 3) == "\xE2\x84\xAA") {
    i += 3;
    return 'k';
  }
  if (s.substr(i, 2) == "\xC5\xBF") {
    i += 2;
    return 's';
  }
  return ToLowerASCII(s[i++]);
}

template <typename V>
constexpr bool kIsList = false;
template <typename E>
constexpr bool kIsList<std::vector<E>> = true;

// The type as the default texts name it.
template <typename V>
constexpr std::string_view TypeName() {
  if constexpr (std::is_same_v<V, std::vector<OrderedJson>>) return "list";
  if constexpr (std::is_same_v<V, std::vector<std::string>>) return "list of string";
  if constexpr (std::is_same_v<V, std::vector<std::int64_t>>) return "list of int64";
  if constexpr (std::is_same_v<V, std::vector<std::uint64_t>>) return "list of uint64";
  if constexpr (std::is_same_v<V, std::vector<double>>) return "list of float64";
  if constexpr (std::is_same_v<V, std::int64_t>) return "int64";
  if constexpr (std::is_same_v<V, std::uint64_t>) return "uint64";
  if constexpr (std::is_same_v<V, bool>) return "bool";
  if constexpr (std::is_same_v<V, double>) return "float64";
  if constexpr (std::is_same_v<V, std::string>) return "string";
  return "value";
}

template <typename J>
OrderedJson ToOrdered(const J& v) {
  if constexpr (std::is_same_v<J, OrderedJson>) {
    return v;
  } else {
    return OrderedJson(v);
  }
}

// A single value of type V read from v, or nothing when v is of another kind
// or out of V's range.
template <typename V, typename J>
std::optional<V> Read(const J& v) {
  if constexpr (std::is_same_v<V, OrderedJson>) {
    return ToOrdered(v);
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.template get<std::int64_t>();
    if (v.is_number_unsigned() &&
        v.template get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(v.template get<std::uint64_t>());
    }
    return std::nullopt;
  } else if constexpr (std::is_same_v<V, std::uint64_t>) {
    // The parser keeps every non-negative integer unsigned.
    if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
    return std::nullopt;
  } else if constexpr (std::is_same_v<V, bool>) {
    if (v.is_boolean()) return v.template get<bool>();
    return std::nullopt;
  } else if constexpr (std::is_same_v<V, double>) {
    if (v.is_number()) return v.template get<double>();
    return std::nullopt;
  } else {
    static_assert(std::is_same_v<V, std::string>);
    if (v.is_string()) return v.template get<std::string>();
    return std::nullopt;
  }
}

template <typename J>
Scalar ScalarOf(const J& v) {
  Scalar s;
  s.kind = KindOfValue(v);
  if constexpr (std::is_same_v<J, OrderedJson>) {
    s.ordered = &v;
  } else {
    s.json = &v;
  }
  if (v.is_boolean()) s.boolean = v.template get<bool>();
  if (v.is_number()) {
    s.number = v.template get<double>();
    s.fraction = v.is_number_float();
    s.int64 = Read<std::int64_t>(v);
    s.uint64 = Read<std::uint64_t>(v);
  }
  if (v.is_string()) s.text = v.template get_ref<const std::string&>();
  return s;
}

template <typename J>
class Decoder {
 public:
  explicit Decoder(const Options& o) : o_(o) {}

  Result<void> Object(const J& v, const Bindings& fields, std::string_view what, std::string_view not_object = {}) {
    if (!v.is_object()) return Fail(NotObject(v, what, not_object));
    std::optional<std::pair<std::size_t, Error>> first;
    for (auto it = v.begin(); it != v.end(); ++it) {
      member_ = it.key();
      const std::size_t i = Lookup(fields, it.key());
      if (i == fields.size()) {
        if (o_.unknown == Unknown::kRefuse) {
          return Fail(Error(Render(o_.unknown_field, o_, Kind::kNull, it.key(), {}, what)));
        }
        continue;
      }
      auto r = Value(fields[i], it.value());
      if (r) continue;
      if (o_.report == Report::kFirstMember) return r;
      if (!first || i < first->first) first.emplace(i, r.error());
    }
    if (first) return Fail(first->second);
    return {};
  }

  Result<void> Value(const Binding& b, const J& v) {
    if (v.is_null() && b.null != Null::kRefuse) {
      if (b.null == Null::kReset) std::visit([](const auto& t) { Reset(t); }, b.target);
      return {};
    }
    return std::visit([&](const auto& t) { return Take(b, v, t); }, b.target);
  }

 private:
  std::size_t Lookup(const Bindings& fields, std::string_view key) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key == key) return i;
    }
    if (o_.fold == Fold::kExact) return fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (KeyMatches(fields[i].key, key, o_.fold)) return i;
    }
    return fields.size();
  }

  Error Mismatch(const Binding& b, const J& v, std::string_view type) const {
    return Error(Render(b.mismatch.empty() ? o_.mismatch : b.mismatch, o_, KindOfValue(v), b.key,
                        b.type.empty() ? type : b.type, {}, member_));
  }
  // An element's mismatch names the element's type.
  Error ElementMismatch(const Binding& b, const J& v, std::string_view type) const {
    return Error(
        Render(b.mismatch.empty() ? o_.mismatch : b.mismatch, o_, KindOfValue(v), b.key, type, {}, member_));
  }
  Error NotObject(const J& v, std::string_view what, std::string_view text = {}) const {
    return Error(Render(text.empty() ? o_.not_object : text, o_, KindOfValue(v), {}, {}, what, member_));
  }

  template <typename V>
  static void Reset(V* /*unused*/) {}
  template <typename V>
  static void Reset(std::optional<V>* out) {
    out->reset();
  }
  static void Reset(const Custom& /*unused*/) {}
  static void Reset(const std::shared_ptr<const Each>& /*unused*/) {}
  static void Reset(const Nested& n) {
    if (n.shape == Nested::Shape::kOptional && n.reset) n.reset();
  }

  template <typename V>
  Result<void> Take(const Binding& b, const J& v, V* out) {
    auto x = Read<V>(v);
    if (!x) return Fail(Mismatch(b, v, TypeName<V>()));
    *out = std::move(*x);
    return {};
  }

  template <typename V>
  Result<void> Take(const Binding& b, const J& v, std::optional<V>* out) {
    auto x = Read<V>(v);
    if (!x) return Fail(Mismatch(b, v, TypeName<V>()));
    *out = std::move(*x);
    return {};
  }

  template <typename E>
  Result<void> Take(const Binding& b, const J& v, std::vector<E>* out) {
    if (!v.is_array()) return Fail(Mismatch(b, v, TypeName<std::vector<E>>()));
    std::vector<E> got;
    for (const auto& e : v) {
      auto x = e.is_null() ? std::optional<E>(E{}) : Read<E>(e);
      if (!x) return Fail(ElementMismatch(b, e, TypeName<E>()));
      got.push_back(std::move(*x));
    }
    *out = std::move(got);
    return {};
  }

  Result<void> Take(const Binding& b, const J& v, const Custom& c) {
    auto r = c.take(ScalarOf(v));
    if (!r) return Fail(r.error());
    if (!*r) return Fail(Mismatch(b, v, "value"));
    return {};
  }

  Result<void> Take(const Binding& b, const J& v, const Nested& n) {
    if (n.shape != Nested::Shape::kList) {
      if (!v.is_object()) return Fail(NotObject(v, n.what, n.not_object));
      if (auto r = Object(v, n.open(), n.what, n.not_object); !r) return r;
      return n.done ? n.done() : Result<void>();
    }
    if (!v.is_array()) return Fail(Mismatch(b, v, "list"));
    n.reset();
    for (const auto& e : v) {
      const Bindings fields = n.open();
      if (e.is_null()) continue;
      if (auto r = Object(e, fields, n.what, n.not_object); !r) return r;
      if (n.done) {
        if (auto r = n.done(); !r) return r;
      }
    }
    return {};
  }

  Result<void> Take(const Binding& b, const J& v, const std::shared_ptr<const Each>& each) {
    const Each& e = *each;
    const bool map = e.shape == Each::Shape::kMap;
    if (map ? !v.is_object() : !v.is_array()) return Fail(Mismatch(b, v, map ? "map" : "list"));
    if (!map && e.reset) e.reset();
    std::size_t index = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++index) {
      const std::string_view key = map ? std::string_view(it.key()) : std::string_view();
      if (it->is_null() && e.nulls == NullItem::kSkip) continue;
      std::optional<Target> t = e.item(key, index);
      if (!t) continue;
      const Binding item{b.key, std::move(*t), {}, e.nulls == NullItem::kRefuse ? Null::kRefuse : Null::kKeep,
                         e.item_mismatch.empty() ? b.mismatch : e.item_mismatch};
      if (auto r = Value(item, *it); !r) return r;
    }
    return {};
  }

  const Options& o_;
  // The key of the member being read, as the document spells it.
  std::string_view member_;
};

template <typename J>
Result<void> DecodeDocument(const J& v, const Bindings& fields, const Options& o) {
  if (v.is_null() && o.null_document) return {};
  return Decoder<J>(o).Object(v, fields, o.what);
}

bool EmptyValue(const OrderedJson& v) {
  switch (v.type()) {
    case OrderedJson::value_t::null: return true;
    case OrderedJson::value_t::boolean: return !v.get<bool>();
    case OrderedJson::value_t::number_integer:
    case OrderedJson::value_t::number_unsigned:
    case OrderedJson::value_t::number_float: return v == 0;
    case OrderedJson::value_t::string:
    case OrderedJson::value_t::array:
    case OrderedJson::value_t::object: return v.empty();
    default: return false;
  }
}

}  // namespace

Kind KindOf(const Json& v) { return KindOfValue(v); }
Kind KindOf(const OrderedJson& v) { return KindOfValue(v); }

std::string_view KindName(Kind k) { return Options{}.kinds[static_cast<std::size_t>(k)]; }

bool KeyMatches(std::string_view key, std::string_view member, Fold fold) {
  if (fold == Fold::kExact) return key == member;
  if (fold == Fold::kASCII) return EqualFoldASCII(key, member);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < key.size() && j < member.size()) {
    if (NextFolded(key, i) != NextFolded(member, j)) return false;
  }
  return i == key.size() && j == member.size();
}

Result<void> Decode(const Json& v, const Bindings& fields, const Options& o) { return DecodeDocument(v, fields, o); }
Result<void> DecodeValue(const Json& v, const Binding& b, const Options& o) { return Decoder<Json>(o).Value(b, v); }
Result<void> DecodeValue(const OrderedJson& v, const Binding& b, const Options& o) {
  return Decoder<OrderedJson>(o).Value(b, v);
}

std::string Dump(const Scalar& s) {
  if (s.json != nullptr) return s.json->dump();
  if (s.ordered != nullptr) return s.ordered->dump();
  return "null";
}
Result<void> Decode(const OrderedJson& v, const Bindings& fields, const Options& o) {
  return DecodeDocument(v, fields, o);
}

void EncodeField(OrderedJson& out, std::string_view key, RecordTypes::cref v, Opt optional) {
  std::visit(
      [&](const auto* p) {
        using V = std::remove_cvref_t<decltype(*p)>;
        if constexpr (std::is_same_v<V, OrderedJson>) {
          if (optional == Opt::kYes && EmptyValue(*p)) return;
          out[std::string(key)] = *p;
        } else {
          const bool empty = *p == V{};
          if (optional == Opt::kYes && empty) return;
          out[std::string(key)] = kIsList<V> && empty ? OrderedJson(nullptr) : OrderedJson(*p);
        }
      },
      v);
}

}  // namespace platform::json
