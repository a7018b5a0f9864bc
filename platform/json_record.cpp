/*
 * Moves values between JSON and a caller's variables as a list of bindings describes. The Decode
 * functions run one Decoder template over a Json, an OrderedJson or, for the text entry points, a
 * TextRef into a TextDoc, a flat index of the text that offers the same reading interface. The
 * Decoder looks up each member's binding, and the variant held in its Target picks the Take
 * overload that converts and stores the value; Nested and Each targets lead back into Object and
 * Value. Errors are worded by Render from patterns in Options. EncodeField goes the other way, one
 * field at a time.
 */
#include "platform/json_record.h"

#include <limits>
#include <new>
#include <utility>
#include <variant>

#include "platform/json.h"

#include <nlohmann/json.hpp>

#include "platform/strings.h"

namespace platform::json {

using TargetValue =
    std::variant<std::string*, std::int64_t*, std::uint64_t*, bool*, double*, std::optional<std::string>*,
                 std::optional<std::int64_t>*, std::optional<std::uint64_t>*, std::optional<double>*,
                 std::optional<bool>*, OrderedJson*, std::vector<OrderedJson>*, std::vector<std::string>*,
                 std::vector<std::int64_t>*, std::vector<std::uint64_t>*, std::vector<double>*, Custom, Nested,
                 std::shared_ptr<const Each>, RawText>;

// The one place that treats a Target's raw storage as the variant. Make must have run on a Target
// before Of is used on it; each constructor below does so, and the destructor ends the variant's
// life by hand.
struct TargetAccess {
  // A new, larger alternative in TargetValue fails here at build time instead of writing past
  // storage_.
  static_assert(sizeof(TargetValue) <= sizeof(Target::storage_) && alignof(TargetValue) <= 16,
                "Target's storage must hold the variant");
  // The variant was made by placement new in raw storage, so std::launder is needed to reach it
  // through a cast pointer.
  static TargetValue& Of(Target& t) { return *std::launder(reinterpret_cast<TargetValue*>(t.storage_)); }
  static const TargetValue& Of(const Target& t) {
    return *std::launder(reinterpret_cast<const TargetValue*>(t.storage_));
  }
  template <typename T>
  static void Make(Target& t, T&& v) {
    ::new (static_cast<void*>(t.storage_)) TargetValue(std::forward<T>(v));
  }
};

// Defines one converting constructor per alternative. The list below must match the variant's
// alternatives and the constructors Target declares.
#define BRIVANTA_TARGET_FROM(Type) \
  Target::Target(Type t) { TargetAccess::Make(*this, std::move(t)); }
BRIVANTA_TARGET_FROM(std::string*)
BRIVANTA_TARGET_FROM(std::int64_t*)
BRIVANTA_TARGET_FROM(std::uint64_t*)
BRIVANTA_TARGET_FROM(bool*)
BRIVANTA_TARGET_FROM(double*)
BRIVANTA_TARGET_FROM(std::optional<std::string>*)
BRIVANTA_TARGET_FROM(std::optional<std::int64_t>*)
BRIVANTA_TARGET_FROM(std::optional<std::uint64_t>*)
BRIVANTA_TARGET_FROM(std::optional<double>*)
BRIVANTA_TARGET_FROM(std::optional<bool>*)
BRIVANTA_TARGET_FROM(OrderedJson*)
BRIVANTA_TARGET_FROM(std::vector<OrderedJson>*)
BRIVANTA_TARGET_FROM(std::vector<std::string>*)
BRIVANTA_TARGET_FROM(std::vector<std::int64_t>*)
BRIVANTA_TARGET_FROM(std::vector<std::uint64_t>*)
BRIVANTA_TARGET_FROM(std::vector<double>*)
BRIVANTA_TARGET_FROM(Custom)
BRIVANTA_TARGET_FROM(Nested)
BRIVANTA_TARGET_FROM(std::shared_ptr<const Each>)
BRIVANTA_TARGET_FROM(RawText)
#undef BRIVANTA_TARGET_FROM

Target::Target(const Target& o) { TargetAccess::Make(*this, TargetAccess::Of(o)); }
// The source keeps a moved-from variant, which its own destructor still has to destroy.
Target::Target(Target&& o) noexcept { TargetAccess::Make(*this, std::move(TargetAccess::Of(o))); }
Target& Target::operator=(const Target& o) {
  // Both sides already hold a live variant, so this assigns and does not construct anew; the
  // variant handles a change of alternative.
  TargetAccess::Of(*this) = TargetAccess::Of(o);
  return *this;
}
Target& Target::operator=(Target&& o) noexcept {
  TargetAccess::Of(*this) = std::move(TargetAccess::Of(o));
  return *this;
}
Target::~Target() { TargetAccess::Of(*this).~TargetValue(); }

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
    // Null lands here, and so do binary and discarded values.
    default: return Kind::kNull;
  }
}

// pattern with {kind}, {key}, {qkey}, {type}, {what} and {member} filled
// in; other braces are kept as they are.
std::string Render(std::string_view pattern, const Options& o, Kind kind, std::string_view key,
                   std::string_view type, std::string_view what, std::string_view member = {}) {
  std::string out;
  // Only the pattern is scanned, never the text filled in, so a key that itself contains "{kind}"
  // is copied as it is.
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '{') {
      const std::size_t close = pattern.find('}', i);
      // With no closing brace the name is empty, matches nothing, and the '{' is copied as plain
      // text.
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
    // Copies one character and tries again from the next: in "{{key}}" the name "{key" is unknown,
    // then "key" is found, so the key a gives "{a}".
    out.push_back(pattern[i++]);
  }
  return out;
}

// The next letter of s at i, folded the simple way: ASCII letters in lower
// case, the Kelvin sign as "k" and the long s as "s"; other bytes as they are.
char NextFolded(std::string_view s, std::size_t& i) {
  // Requires i < s.size(). Takes three bytes here, two for the long s and otherwise one, so i
  // moves by the length of what was read.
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
  // The vector and scalar names appear in messages through {type}; an OrderedJson has no entry and
  // falls to "value".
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
  // An OrderedJson is copied with its order. A Json has already sorted its keys, so that sorted
  // order is what remains. A TextRef parses its text again, which keeps the members in the text's
  // order.
  if constexpr (std::is_same_v<J, OrderedJson>) {
    return v;
  } else if constexpr (std::is_same_v<J, Json>) {
    return OrderedJson(v);
  } else {
    return OrderedJson::parse(v.text(), nullptr, false);
  }
}

// A single value of type V read from v, or nothing when v is of another kind
// or out of V's range.
template <typename V, typename J>
std::optional<V> Read(const J& v) {
  if constexpr (std::is_same_v<V, OrderedJson>) {
    return ToOrdered(v);
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    // is_number_integer is true for unsigned values as well, so they are excluded here and checked
    // against the range below.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.template get<std::int64_t>();
    // 9223372036854775807 passes and 9223372036854775808 gives nothing, where a plain conversion
    // would turn it negative. A float such as 1.0 is refused for both integer types.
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
    // Integers are taken too, rounded to the nearest double: 9007199254740993 reads as
    // 9007199254740992.
    if (v.is_number()) return v.template get<double>();
    return std::nullopt;
  } else {
    static_assert(std::is_same_v<V, std::string>);
    if (v.is_string()) return v.template get<std::string>();
    return std::nullopt;
  }
}

// Gathers what a Custom target may ask of a value. The json and ordered pointers refer to v's own
// data, so the Scalar must not outlive the document.
template <typename J>
Scalar ScalarOf(const J& v) {
  Scalar s;
  s.kind = KindOfValue(v);
  if constexpr (std::is_same_v<J, OrderedJson>) {
    s.ordered = &v;
  } else if constexpr (std::is_same_v<J, Json>) {
    s.json = &v;
  } else {
    // For a TextRef a container has no parsed value to point at; json stays unset and raw alone
    // carries it.
    if (s.kind != Kind::kObject && s.kind != Kind::kArray) s.json = &v.scalar();
    s.raw = v.text();
  }
  if (v.is_boolean()) s.boolean = v.template get<bool>();
  if (v.is_number()) {
    s.number = v.template get<double>();
    // Tells 1.0 and 1e3, which parse as floats, from 1 and 1000; for the floats int64 and uint64
    // stay empty.
    s.fraction = v.is_number_float();
    s.int64 = Read<std::int64_t>(v);
    s.uint64 = Read<std::uint64_t>(v);
  }
  if (v.is_string()) s.text = v.template get_ref<const std::string&>();
  return s;
}

// ---- A document read from its text.

// Every value of a document in the text's order, flat (so that neither
// building nor freeing it recurses, however deep the text nests): each node
// its kind, its exact text, its key when it is an object's member, its
// children by index and, for a scalar, the parsed value.
struct TextNode {
  Kind kind = Kind::kNull;
  // begin and end are byte offsets into the text, end being one past the last byte. A container's
  // end is filled in when its closing bracket is met.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string key;
  // Indexes and not pointers, because the node vector moves its elements as it grows.
  std::vector<std::size_t> kids;
  // Stays the default null for objects and arrays.
  Json scalar;
};

// Builds the node list once, in the constructor, and only reads it afterwards; node 0 is the outer
// value. It keeps a view, so the text must outlive it. For {"a":[1,2]} node 0 has child 1, the
// array with key "a" and text [1,2], whose children are nodes 2 and 3.
class TextDoc {
 public:
  // Requires: text is JSON (the parser accepted it).
  explicit TextDoc(std::string_view text) : text_(text) { Build(); }

  [[nodiscard]] std::string_view Text(std::size_t i) const {
    return text_.substr(nodes_[i].begin, nodes_[i].end - nodes_[i].begin);
  }
  [[nodiscard]] const TextNode& Node(std::size_t i) const { return nodes_[i]; }

 private:
  static bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void SkipSpace() {
    while (i_ < text_.size() && Space(text_[i_])) ++i_;
  }
  // The end of the string token that opens at i.
  std::size_t StringEnd(std::size_t i) const {
    for (++i; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        return i + 1;
      }
    }
    return text_.size();
  }

  // Reads the value at i_ as a child of the open container (if any); a
  // container stays open until its closing bracket.
  void Value(std::vector<std::size_t>& open, std::string key) {
    const std::size_t n = nodes_.size();
    nodes_.emplace_back();
    // The reference holds only until the next emplace_back, so it is taken after this one and not
    // kept beyond the call.
    TextNode& node = nodes_.back();
    node.begin = i_;
    node.key = std::move(key);
    if (!open.empty()) nodes_[open.back()].kids.push_back(n);
    const char c = text_[i_];
    if (c == '{' || c == '[') {
      node.kind = c == '{' ? Kind::kObject : Kind::kArray;
      // A container returns at once without reading its content; Build goes on with it as the top
      // of open, which takes the place of recursion.
      open.push_back(n);
      ++i_;
      return;
    }
    std::size_t end = i_;
    if (c == '"') {
      end = StringEnd(i_);
    } else {
      // A number or literal runs up to white space or the next separator.
      while (end < text_.size() && !Space(text_[end]) && text_[end] != ',' && text_[end] != '}' && text_[end] != ']')
        ++end;
    }
    node.end = end;
    node.scalar = Json::parse(text_.substr(i_, end - i_), nullptr, false);
    node.kind = KindOfValue(node.scalar);
    i_ = end;
  }

  // Each turn of the loop either closes the innermost container or reads one value into it. It
  // ends when the outer value is closed, at once if that is a scalar.
  void Build() {
    std::vector<std::size_t> open;
    SkipSpace();
    Value(open, {});
    while (!open.empty()) {
      SkipSpace();
      if (i_ >= text_.size()) break;
      const char c = text_[i_];
      if (c == '}' || c == ']') {
        // Steps past the bracket first, so that end takes the bracket in.
        nodes_[open.back()].end = ++i_;
        open.pop_back();
        continue;
      }
      if (c == ',') {
        ++i_;
        SkipSpace();
      }
      std::string key;
      // In an object the string here is a member's key; it is decoded and the colon passed,
      // leaving i_ at the value, as Value needs.
      if (nodes_[open.back()].kind == Kind::kObject) {
        const std::size_t key_end = StringEnd(i_);
        key = Json::parse(text_.substr(i_, key_end - i_), nullptr, false).get<std::string>();
        i_ = key_end;
        SkipSpace();
        ++i_;  // ':'
        SkipSpace();
      }
      Value(open, std::move(key));
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::vector<TextNode> nodes_;
};

class TextRef;

// Walks the children of an object or array of a TextDoc.
class TextIter {
 public:
  TextIter(const TextDoc& doc, std::size_t parent, std::size_t k) : doc_(&doc), parent_(parent), k_(k) {}
  [[nodiscard]] TextRef operator*() const;
  // What it-> reaches: the element itself, held for the expression.
  struct Arrow;
  [[nodiscard]] Arrow operator->() const;
  // The reference points into the document, not into the iterator, so a view of the key stays good
  // after the iterator moves on.
  [[nodiscard]] const std::string& key() const { return doc_->Node(doc_->Node(parent_).kids[k_]).key; }
  [[nodiscard]] TextRef value() const;
  TextIter& operator++() {
    ++k_;
    return *this;
  }
  // Compares positions only, so both iterators must come from the same container.
  bool operator!=(const TextIter& o) const { return k_ != o.k_; }

 private:
  const TextDoc* doc_;
  std::size_t parent_;
  std::size_t k_;
};

// One value of a TextDoc, with the part of a parsed value's interface that
// the decoder uses; a scalar answers through its parsed value.
class TextRef {
 public:
  using value_t = Json::value_t;

  // Just a pointer and an index: cheap to copy, but of use only while the TextDoc lives where it
  // was.
  TextRef(const TextDoc& doc, std::size_t i) : doc_(&doc), i_(i) {}

  [[nodiscard]] TextIter begin() const { return {*doc_, i_, 0}; }
  [[nodiscard]] TextIter end() const { return {*doc_, i_, node().kids.size()}; }

  // Containers answer from the node's kind, since their scalar is null and would report the wrong
  // type.
  [[nodiscard]] value_t type() const {
    switch (node().kind) {
      case Kind::kObject: return value_t::object;
      case Kind::kArray: return value_t::array;
      default: return node().scalar.type();
    }
  }
  // Goes by kind too: asking the scalar would call each object and array null.
  [[nodiscard]] bool is_null() const { return node().kind == Kind::kNull; }
  [[nodiscard]] bool is_object() const { return node().kind == Kind::kObject; }
  [[nodiscard]] bool is_array() const { return node().kind == Kind::kArray; }
  // This and the number and string tests may ask the scalar directly, because a container's null
  // scalar answers false to them.
  [[nodiscard]] bool is_boolean() const { return node().scalar.is_boolean(); }
  [[nodiscard]] bool is_string() const { return node().scalar.is_string(); }
  [[nodiscard]] bool is_number() const { return node().scalar.is_number(); }
  [[nodiscard]] bool is_number_integer() const { return node().scalar.is_number_integer(); }
  [[nodiscard]] bool is_number_unsigned() const { return node().scalar.is_number_unsigned(); }
  [[nodiscard]] bool is_number_float() const { return node().scalar.is_number_float(); }
  template <typename T>
  [[nodiscard]] T get() const {
    return node().scalar.get<T>();
  }
  template <typename T>
  [[nodiscard]] T get_ref() const {
    return node().scalar.get_ref<T>();
  }
  [[nodiscard]] const Json& scalar() const { return node().scalar; }
  [[nodiscard]] std::string_view text() const { return doc_->Text(i_); }

 private:
  [[nodiscard]] const TextNode& node() const { return doc_->Node(i_); }

  const TextDoc* doc_;
  std::size_t i_;
};

// TextRef is made on the fly, so there is no stored element to point at; this holder keeps one
// alive until the end of the expression that uses it->.
struct TextIter::Arrow {
  TextRef ref;
  const TextRef* operator->() const { return &ref; }
};

TextRef TextIter::operator*() const { return {*doc_, doc_->Node(parent_).kids[k_]}; }
TextIter::Arrow TextIter::operator->() const { return {**this}; }
TextRef TextIter::value() const { return **this; }

// Reads one document of type J into bindings. It holds a reference to the Options, so they must
// outlive it; the functions below use it as a temporary within one expression.
template <typename J>
class Decoder {
 public:
  explicit Decoder(const Options& o) : o_(o) {}

  Result<void> Object(const J& v, const Bindings& fields, std::string_view what, std::string_view not_object = {}) {
    if (!v.is_object()) return Fail(NotObject(v, what, not_object));
    // The failing field with the lowest place in fields so far, with its error; used unless
    // o_.report is kFirstMember.
    std::optional<std::pair<std::size_t, Error>> first;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Set before the member is read, as the error patterns may name it through {member}.
      member_ = it.key();
      const std::size_t i = Lookup(fields, it.key());
      if (i == fields.size()) {
        if (o_.unknown == Unknown::kRefuse) {
          // An unknown member that is refused ends the read at once, even if an earlier member's
          // error is waiting in first.
          return Fail(Error(Render(o_.unknown_field, o_, Kind::kNull, it.key(), {}, what)));
        }
        continue;
      }
      auto r = Value(fields[i], it.value());
      if (r) continue;
      if (o_.report == Report::kFirstMember) return r;
      // For fields a, b and a document that has a bad b before a bad a, kFirstMember reports b,
      // while this way reports a. The strict comparison keeps the first error of a key that is
      // repeated. Members after a failure are still read and stored.
      if (!first || i < first->first) first.emplace(i, r.error());
    }
    if (first) return Fail(first->second);
    return {};
  }

  Result<void> Value(const Binding& b, const J& v) {
    const TargetValue& target = TargetAccess::Of(b.target);
    // A null is settled here unless the binding refuses it. RawText is let through, because null
    // is then text to be kept like any other. A refused null goes on to Take, where the target's
    // own rules decide.
    if (v.is_null() && b.null != Null::kRefuse && !std::holds_alternative<RawText>(target)) {
      if (b.null == Null::kReset) std::visit([](const auto& t) { Reset(t); }, target);
      return {};
    }
    return std::visit([&](const auto& t) { return Take(b, v, t); }, target);
  }

 private:
  std::size_t Lookup(const Bindings& fields, std::string_view key) const {
    // Two passes, so that an exact key anywhere in the list wins over a folded match that stands
    // before it. fields.size() means not found.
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
    // The binding's own pattern and type name come before the defaults.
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

  // A null resets only targets that can be absent: plain variables and lists keep what they hold,
  // while the more specialized overload below empties an optional.
  template <typename V>
  static void Reset(V* /*unused*/) {}
  template <typename V>
  static void Reset(std::optional<V>* out) {
    out->reset();
  }
  static void Reset(const Custom& /*unused*/) {}
  static void Reset(const std::shared_ptr<const Each>& e) {
    if (e->reset) e->reset();
  }
  static void Reset(const RawText& /*unused*/) {}
  static void Reset(const Nested& n) {
    // Other shapes of Nested are left alone by a null, even when they carry a reset function.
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
    // Elements are gathered apart and moved in at the end, so a bad element leaves the caller's
    // list as it was.
    std::vector<E> got;
    for (const auto& e : v) {
      // A null element becomes the type's default: [1,null] reads as 1 and 0 for integers.
      auto x = e.is_null() ? std::optional<E>(E{}) : Read<E>(e);
      if (!x) return Fail(ElementMismatch(b, e, TypeName<E>()));
      got.push_back(std::move(*x));
    }
    *out = std::move(got);
    return {};
  }

  Result<void> Take(const Binding& b, const J& v, const Custom& c) {
    // Three outcomes: an error of the callback's own is passed on unchanged, false becomes the
    // usual mismatch text, and true means the value was taken.
    auto r = c.take(ScalarOf(v));
    if (!r) return Fail(r.error());
    if (!*r) return Fail(Mismatch(b, v, "value"));
    return {};
  }

  Result<void> Take(const Binding& /*unused*/, const J& v, const RawText& raw) {
    // Only a document read from text still has the exact spelling; a parsed one is written out
    // anew in compact form.
    if constexpr (std::is_same_v<J, TextRef>) {
      *raw.text = std::string(v.text());
    } else {
      *raw.text = v.dump();
    }
    return {};
  }

  Result<void> Take(const Binding& b, const J& v, const Nested& n) {
    if (n.shape != Nested::Shape::kList) {
      if (!v.is_object()) return Fail(NotObject(v, n.what, n.not_object));
      // open() supplies the bindings, the object is read into them, and done(), if set, runs only
      // after that succeeded and may still refuse the result.
      if (auto r = Object(v, n.open(), n.what, n.not_object); !r) return r;
      return n.done ? n.done() : Result<void>();
    }
    if (!v.is_array()) return Fail(Mismatch(b, v, "list"));
    // Called without a test, so a list-shaped Nested must have reset set. It runs before the first
    // element, and a later failure does not bring the old content back.
    n.reset();
    for (const auto& e : v) {
      // Comes before the test for null, so open() runs once per element; a null one then gets no
      // fields read and no done().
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
    // Only lists are reset first; a map's items are added without that call.
    if (!map && e.reset) e.reset();
    std::size_t index = 0;
    // index counts skipped elements as well: in [null,5] with kSkip, 5 is offered to item() as
    // index 1.
    for (auto it = v.begin(); it != v.end(); ++it, ++index) {
      const std::string_view key = map ? std::string_view(it.key()) : std::string_view();
      if (it->is_null() && e.nulls == NullItem::kSkip) continue;
      std::optional<Target> t = e.item(key, index);
      // item() may decline an element by giving no target; it is then passed over without an
      // error.
      if (!t) continue;
      // Each element is read through a binding of its own, so items can again be nested or lists.
      // It keeps the field's key for messages but leaves the type empty, so that the element's
      // type is named.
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
  // A null document then counts as success and touches no field; without the option it fails as
  // not an object.
  if (v.is_null() && o.null_document) return {};
  return Decoder<J>(o).Object(v, fields, o.what);
}

bool EmptyValue(const OrderedJson& v) {
  switch (v.type()) {
    case OrderedJson::value_t::null: return true;
    case OrderedJson::value_t::boolean: return !v.get<bool>();
    case OrderedJson::value_t::number_integer:
    case OrderedJson::value_t::number_unsigned:
    // Compares by value across number types, so integer 0 and 0.0 both count as empty.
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

// Uses the names of a default Options, so names a caller sets in its own do not show here.
std::string_view KindName(Kind k) { return Options{}.kinds[static_cast<std::size_t>(k)]; }

bool KeyMatches(std::string_view key, std::string_view member, Fold fold) {
  if (fold == Fold::kExact) return key == member;
  if (fold == Fold::kASCII) return EqualFoldASCII(key, member);
  std::size_t i = 0;
  std::size_t j = 0;
  // The two indexes move on their own, because equal letters may differ in length: the Kelvin sign
  // takes three bytes and "k" one. Comparing sizes beforehand would refuse such keys; the test
  // after the loop makes sure both ended together.
  while (i < key.size() && j < member.size()) {
    if (NextFolded(key, i) != NextFolded(member, j)) return false;
  }
  return i == key.size() && j == member.size();
}

Result<void> Decode(const Json& v, const Bindings& fields, const Options& o) { return DecodeDocument(v, fields, o); }
// Skips the object level: the value itself goes to the binding, so null follows b.null and
// null_document plays no part.
Result<void> DecodeValue(const Json& v, const Binding& b, const Options& o) { return Decoder<Json>(o).Value(b, v); }
Result<void> DecodeValue(const OrderedJson& v, const Binding& b, const Options& o) {
  return Decoder<OrderedJson>(o).Value(b, v);
}

// Tries the parsed forms first. A container from a text document has only raw, which is parsed
// here in the text's member order and written compactly.
std::string Dump(const Scalar& s) {
  if (s.json != nullptr) return s.json->dump();
  if (s.ordered != nullptr) return s.ordered->dump();
  if (!s.raw.empty()) return OrderedJson::parse(s.raw, nullptr, false).dump();
  return "null";
}
Result<void> Decode(const OrderedJson& v, const Bindings& fields, const Options& o) {
  return DecodeDocument(v, fields, o);
}

namespace {

// The text's document, or the parser's message.
Result<TextDoc> ReadText(std::string_view text) {
  if (!Json::accept(text)) {
    // A second parse, on the failure path alone, to obtain the message; the fallback serves text
    // that Parse takes after all.
    auto r = Parse(text);
    return Fail(r ? Error("json: malformed") : r.error());
  }
  // The parser takes a NUL byte for the end of its input; so does the text.
  return TextDoc(text.substr(0, text.find('\0')));
}

}  // namespace

Result<void> DecodeText(std::string_view text, const Bindings& fields, const Options& o) {
  auto doc = ReadText(text);
  if (!doc) return Fail(doc.error());
  // doc stays in this function for the whole read, as TextRef only points into it; index 0 is the
  // outer value.
  return DecodeDocument(TextRef(*doc, 0), fields, o);
}

Result<void> DecodeTextValue(std::string_view text, const Binding& b, const Options& o) {
  auto doc = ReadText(text);
  if (!doc) return Fail(doc.error());
  return Decoder<TextRef>(o).Value(b, TextRef(*doc, 0));
}

// Sets out[key] from the variable v points at, replacing a member of that name. With Opt::kYes an
// empty value adds nothing, and a member already there stays.
void EncodeField(OrderedJson& out, std::string_view key, RecordTypes::cref v, Opt optional) {
  std::visit(
      [&](const auto* p) {
        using V = std::remove_cvref_t<decltype(*p)>;
        if constexpr (std::is_same_v<V, OrderedJson>) {
          if (optional == Opt::kYes && EmptyValue(*p)) return;
          out[std::string(key)] = *p;
        } else {
          // Empty means equal to the type's default: 0, false, "" or a list without elements.
          const bool empty = *p == V{};
          if (optional == Opt::kYes && empty) return;
          // A list without elements that is not optional is written as null and not as []; other
          // types write their default as it is, such as 0 or "".
          out[std::string(key)] = kIsList<V> && empty ? OrderedJson(nullptr) : OrderedJson(*p);
        }
      },
      v);
}

}  // namespace platform::json
