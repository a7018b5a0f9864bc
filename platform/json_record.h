#pragma once
// One decoder for JSON records: a list of bindings (a key and where its value
// goes) read from one JSON object, with the rules chosen per call.
//
//   std::optional<std::int64_t> seconds;
//   std::optional<std::string> label;
//   auto r = Decode(body, {{"seconds", &seconds}, {"label", &label}},
//                   {.fold = Fold::kASCII, .unknown = Unknown::kRefuse});
//
// Always: a member's key picks the binding with exactly that key, else one
// that equals it without regard to letter case (Options::fold says which
// letters fold); a later member for the same binding wins; a null value
// leaves the target as it was (Null::kReset empties an optional instead); a
// value of the wrong kind is an error, and an integer target takes only JSON
// integers within its range. A list takes a null element as the element's
// zero value; one bad element leaves the whole list as it was.
//
// Maps (an object of any keys) and lists of any target, lists of lists and
// maps of records included, are read with MapOf, EachOf or a plain Each: each
// member or element goes to a target made for it, and its mismatch names the
// binding's key and the element's own type.
//
// A RawText target keeps a value's JSON text as the document spells it (a
// number's digits exactly: "1.50" stays "1.50"); DecodeText reads a document
// from its text so that raw values, member order and repeated keys survive,
// which a parsed document does not keep.
//
// A typed record can be described once as a table of Field<R> (key, member,
// whether the key is left out when empty) and read and written with
// DecodeRecord/EncodeRecord; the writer keeps the table's key order.
//
// Thread-safety: none; one task owns a decode. Tables are constant data.
// Lifetime: bindings point at the caller's variables, which must outlive the
// call; a Custom sees values (and their text) only while it runs.
// Errors: DecodeText gives Parse's error ("json: offset ...") for text that
// is not JSON. By default "json: cannot decode <kind> into \"<key>\" of type
// <type>" for a value of the wrong kind, "json: cannot decode <kind> into a
// record" for a record that is not an object (or null), and "json: unknown
// field \"<key>\"" for a refused key. Options carries the texts for callers
// that quote their own, with {kind}, {key}, {qkey} (the key Go-quoted),
// {type} and {what} filled in, and {member}: the member's key as the
// document spells it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/json.h"

namespace platform::json {

// The kinds of JSON value, in the order Options::kinds names them.
enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// A value as a Custom binding sees it: its kind and, for a scalar, its value.
struct Scalar {
  Kind kind = Kind::kNull;
  // The value itself (one of the two, as the document was parsed); see Dump.
  const Json* json = nullptr;
  const OrderedJson* ordered = nullptr;
  bool boolean = false;
  std::optional<std::int64_t> int64;    // a JSON integer within int64
  std::optional<std::uint64_t> uint64;  // a JSON integer within uint64
  double number = 0;                    // any JSON number
  bool fraction = false;                // a number written with a fraction or exponent
  std::string_view text;
  // Read by DecodeText: the value's JSON text as the document spells it.
  std::string_view raw;
};

// The value's JSON text as the parser's own writer gives it.
[[nodiscard]] std::string Dump(const Scalar& s);

struct Binding;
using Bindings = std::vector<Binding>;
struct Each;

// A target that reads the value itself. take returns false for a value of
// the wrong kind (the decoder reports the mismatch), or an error of its own.
struct Custom {
  std::function<Result<bool>(const Scalar&)> take;
};

// A target whose value is an object with bindings of its own: one object
// (kOne: open gives the bindings of the object to fill), an object that may be
// absent (kOptional: open makes it present, reset makes it absent again), or
// a list of objects (kList: reset empties it, open appends one element).
// `what` names the object in the not-an-object text; not_object, when set,
// is that text for this object alone. done, when set, runs once an object
// is read whole (to check what its bindings took, or finish it); its error
// is the value's.
struct Nested {
  enum class Shape : std::uint8_t { kOne, kOptional, kList };
  Shape shape = Shape::kOne;
  std::string_view what;
  std::function<Bindings()> open;
  std::function<void()> reset;
  std::string_view not_object = {};
  std::function<Result<void>()> done = {};
};

// A target that keeps the value's JSON text: read by DecodeText, every token
// as written and no white space around the value; from a parsed document, the
// value as the JSON writer gives it (numbers may then change). It takes a
// value of any kind, null included (as the text "null"), so the binding's
// null rule does not apply to it.
struct RawText {
  std::string* text;
};

// Where a binding's value goes: one of the pointers below, or a Custom,
// Nested, Each or RawText. A class of its own rather than a std::variant in
// this header: every file that binds keys would otherwise instantiate the
// variant's twenty-way copies and visits (seconds of compile time in each).
class Target {
 public:
  Target(std::string* t);
  Target(std::int64_t* t);
  Target(std::uint64_t* t);
  Target(bool* t);
  Target(double* t);
  Target(std::optional<std::string>* t);
  Target(std::optional<std::int64_t>* t);
  Target(std::optional<std::uint64_t>* t);
  Target(std::optional<double>* t);
  Target(std::optional<bool>* t);
  Target(OrderedJson* t);
  Target(std::vector<OrderedJson>* t);
  Target(std::vector<std::string>* t);
  Target(std::vector<std::int64_t>* t);
  Target(std::vector<std::uint64_t>* t);
  Target(std::vector<double>* t);
  Target(Custom t);
  Target(Nested t);
  Target(std::shared_ptr<const Each> t);
  Target(RawText t);
  Target(const Target& o);
  Target(Target&& o) noexcept;
  Target& operator=(const Target& o);
  Target& operator=(Target&& o) noexcept;
  ~Target();

 private:
  friend struct TargetAccess;
  // Holds the value as json_record.cpp's variant; its size is checked there.
  alignas(16) unsigned char storage_[176];
};

// What a null member does: keep the target as it is, empty an optional, or
// count as a value of the wrong kind.
enum class Null : std::uint8_t { kKeep, kReset, kRefuse };
// What a null element of a map or list does: the element is made and keeps
// its zero value (as Go does), is left out, or counts as a value of the
// wrong kind.
enum class NullItem : std::uint8_t { kZero, kSkip, kRefuse };

// A target whose value is an object of any keys (kMap: read into what it
// already holds, a later member replacing an element) or an array (kList:
// reset, when set, empties it first). item(key, index) makes the element's
// target (key empty for a list, index counting from 0); no target leaves the
// element unread. A null value of a binding with Null::kReset calls reset
// (for either shape). The elements are read in the document's order and the
// first that fails fails the whole value, leaving the map or list with what
// was read before it (the caller drops it with the failed decode). An
// element's mismatch text is
// item_mismatch when set, else its binding's; its {type} is the element's
// ("map" and "list" for an Each).
struct Each {
  enum class Shape : std::uint8_t { kMap, kList };
  Shape shape = Shape::kMap;
  std::function<std::optional<Target>(std::string_view key, std::size_t index)> item;
  std::function<void()> reset;
  NullItem nulls = NullItem::kZero;
  std::string_view item_mismatch = {};
};

struct Binding {
  std::string_view key;
  Target target;
  // The type in mismatch texts; empty: the target's own ("string", "int64",
  // "uint64", "bool", "float64", "list", "list of string", "list of int64",
  // "list of uint64", "list of float64", "map").
  std::string_view type = {};
  Null null = Null::kKeep;
  // The mismatch text for this binding alone; empty: Options::mismatch.
  std::string_view mismatch = {};
};

// kASCII folds A-Z; kSimple also takes the Kelvin sign for "k" and the long
// s for "s", as Unicode simple case folding does; kExact takes only the key
// exactly as bound.
enum class Fold : std::uint8_t { kASCII, kSimple, kExact };
enum class Unknown : bool { kIgnore, kRefuse };
// kFirstMember stops at the first member (in the text's order) that fails;
// kFirstBinding reads every member and reports the failure of the earliest
// binding in the list.
enum class Report : bool { kFirstMember, kFirstBinding };

struct Options {
  Fold fold = Fold::kSimple;
  Unknown unknown = Unknown::kIgnore;
  Report report = Report::kFirstBinding;
  // Whether a null document decodes to nothing (else it is not an object).
  bool null_document = true;
  std::string_view what = "a record";
  std::string_view mismatch = "json: cannot decode {kind} into \"{key}\" of type {type}";
  std::string_view not_object = "json: cannot decode {kind} into {what}";
  std::string_view unknown_field = "json: unknown field {qkey}";
  std::array<std::string_view, 6> kinds = {"null", "bool", "number", "string", "array", "object"};
};

[[nodiscard]] Result<void> Decode(const Json& v, const Bindings& fields, const Options& o = {});
[[nodiscard]] Result<void> Decode(const OrderedJson& v, const Bindings& fields, const Options& o = {});
// Reads a whole document (a list, a map, a scalar) into one binding's target,
// as the value of a member with the binding's key would be read.
[[nodiscard]] Result<void> DecodeValue(const Json& v, const Binding& b, const Options& o = {});
[[nodiscard]] Result<void> DecodeValue(const OrderedJson& v, const Binding& b, const Options& o = {});
// Decode and DecodeValue over a document's text, read in the text's order:
// every member of an object is read, a repeated key included (a later one
// wins, a map merges them), and RawText targets get the exact text.
[[nodiscard]] Result<void> DecodeText(std::string_view text, const Bindings& fields, const Options& o = {});
[[nodiscard]] Result<void> DecodeTextValue(std::string_view text, const Binding& b, const Options& o = {});

// The kind of v, and its name in the default texts ("null", "bool", "number",
// "string", "array", "object").
[[nodiscard]] Kind KindOf(const Json& v);
[[nodiscard]] Kind KindOf(const OrderedJson& v);
[[nodiscard]] std::string_view KindName(Kind k);

// Whether a file's key names a binding's key under the fold.
[[nodiscard]] bool KeyMatches(std::string_view key, std::string_view member, Fold fold);

// A binding that fills a list of records of type T, each element read by
// fields(element). A null element is T{}.
template <typename T>
[[nodiscard]] Target ListOf(std::vector<T>& list, Bindings (*fields)(T&), std::string_view what) {
  return Nested{Nested::Shape::kList, what, [&list, fields] { return fields(list.emplace_back()); },
                [&list] { list.clear(); }};
}
// A binding that fills an optional record, made anew for each value.
template <typename T>
[[nodiscard]] Target OptionalOf(std::optional<T>& opt, Bindings (*fields)(T&), std::string_view what) {
  return Nested{Nested::Shape::kOptional, what, [&opt, fields] { return fields(opt.emplace()); },
                [&opt] { opt.reset(); }};
}
// A binding that fills one record in place.
template <typename T>
[[nodiscard]] Target ObjectOf(T& obj, Bindings (*fields)(T&), std::string_view what) {
  return Nested{Nested::Shape::kOne, what, [&obj, fields] { return fields(obj); }, {}};
}

// A binding that reads an object of any keys into the map m (merging; a null
// with Null::kReset empties it): item(m[key]) gives each element's target;
// without item the element itself is the target.
template <typename M, typename F>
[[nodiscard]] Target MapOf(M& m, F item, NullItem nulls = NullItem::kZero, std::string_view item_mismatch = {}) {
  return std::make_shared<const Each>(Each{
      Each::Shape::kMap,
      [&m, item](std::string_view key, std::size_t) -> std::optional<Target> {
        return Target(item(m[typename M::key_type(key)]));
      },
      [&m] { m.clear(); }, nulls, item_mismatch});
}
template <typename M>
[[nodiscard]] Target MapOf(M& m, NullItem nulls = NullItem::kZero) {
  return MapOf(m, [](typename M::mapped_type& v) { return Target(&v); }, nulls);
}
// A binding that reads an object of any keys by appending to list one (key,
// element) pair per member in the document's order, repeated keys kept (as
// DecodeText reads them; a null with Null::kReset empties it): item(pair.second)
// gives each element's target.
template <typename L, typename F>
[[nodiscard]] Target MembersOf(L& list, F item, NullItem nulls = NullItem::kZero) {
  return std::make_shared<const Each>(Each{
      Each::Shape::kMap,
      [&list, item](std::string_view key, std::size_t) -> std::optional<Target> {
        auto& member = list.emplace_back();
        member.first = key;
        return Target(item(member.second));
      },
      [&list] { list.clear(); }, nulls, {}});
}
// A binding that reads an array into list (emptied first): item(element)
// gives the target of each element appended.
template <typename E, typename F>
[[nodiscard]] Target EachOf(std::vector<E>& list, F item, NullItem nulls = NullItem::kZero,
                            std::string_view item_mismatch = {}) {
  return std::make_shared<const Each>(Each{
      Each::Shape::kList,
      [&list, item](std::string_view, std::size_t) -> std::optional<Target> {
        return Target(item(list.emplace_back()));
      },
      [&list] { list.clear(); }, nulls, item_mismatch});
}

// ---- Record tables.

// Whether a key is left out of the written file when its value is empty,
// false or 0.
enum class Opt : bool { kNo, kYes };

template <typename... V>
struct FieldTypes {
  template <typename R>
  using member = std::variant<V R::*...>;
  using cref = std::variant<const V*...>;
};
using RecordTypes = FieldTypes<std::string, std::int64_t, std::uint64_t, double, bool, OrderedJson,
                               std::vector<OrderedJson>, std::vector<std::string>, std::vector<std::int64_t>>;

// One field of record R: its key in the file, the member that holds it, and
// whether the key is left out of the file when the value is empty.
template <typename R>
struct Field {
  std::string_view key;
  RecordTypes::member<R> member;
  Opt optional = Opt::kNo;
};

// Sets out[key] to v, unless optional and v is empty. A list written though
// empty is null, as a list never set.
void EncodeField(OrderedJson& out, std::string_view key, RecordTypes::cref v, Opt optional);

template <typename R, std::size_t N>
[[nodiscard]] Result<R> DecodeRecord(const OrderedJson& j, const Field<R> (&fields)[N], const Options& o = {}) {
  R rec;
  Bindings b;
  b.reserve(N);
  for (const Field<R>& f : fields) {
    std::visit([&](auto m) { b.push_back({f.key, &(rec.*m)}); }, f.member);
  }
  if (auto d = Decode(j, b, o); !d) return Fail(d.error());
  return rec;
}

// J is OrderedJson; a parameter so that the type is complete only where the
// template is used.
template <typename R, std::size_t N, typename J = OrderedJson>
[[nodiscard]] J EncodeRecord(const R& rec, const Field<R> (&fields)[N]) {
  J out = J::object();
  for (const Field<R>& f : fields) {
    std::visit([&](auto m) { EncodeField(out, f.key, &(rec.*m), f.optional); }, f.member);
  }
  return out;
}

}  // namespace platform::json
