#pragma once
// A typed record of a state file is described once, as a list of fields (key,
// member, whether the key may be left out), and decodeRecord/encodeRecord turn
// one JSON object into such a record and back with the rules of the program's
// state files: keys match without regard to case (a later key wins), unknown
// keys are ignored, null leaves a field as it is, a value of the wrong kind is
// an error; optional keys are left out when empty, false or 0. Keys are
// written in the order of the list.
//
// Thread-safety: none; one task owns a reader or writer; field lists are
// constant data.
// Lifetime: a reader borrows the object it reads.
// Errors: decoding gives the first "json: cannot decode <kind> into \"<key>\"
// of type <type>", or "json: cannot decode <kind> into a record" for a value
// that is neither an object nor null.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/json.h"

namespace brivanta {

enum class Opt : bool { kNo, kYes };

// The types a record's field may have, as a member of record R, as a field to
// fill and as a field to write. OrderedJson is any value, kept as it is.
template <typename... V>
struct fieldTypes {
  template <typename R>
  using member = std::variant<V R::*...>;
  using ref = std::variant<V*...>;
  using cref = std::variant<const V*...>;
};
using recordTypes =
    fieldTypes<std::string, std::int64_t, bool, platform::json::OrderedJson, std::vector<platform::json::OrderedJson>,
               std::vector<std::string>, std::vector<std::int64_t>>;

// One field of record R: its key in the file, the member that holds it, and
// whether the key is left out of the file when the value is empty.
template <typename R>
struct recordField {
  std::string_view key;
  recordTypes::member<R> member;
  Opt optional = Opt::kNo;
};

class recordReader {
 public:
  explicit recordReader(const platform::json::OrderedJson& j);

  // Fills *out from the key's value, when the object has one that is not null.
  void read(std::string_view key, recordTypes::ref out);

  [[nodiscard]] platform::Result<void> done() const;

 private:
  template <typename F>
  void each(std::string_view key, F f);
  template <typename V>
  void readValue(std::string_view key, V& out);
  void wrong(std::string_view key, const platform::json::OrderedJson& v, const char* want);

  const platform::json::OrderedJson& j_;
  std::optional<platform::Error> err_;
};

class recordWriter {
 public:
  void write(std::string_view key, recordTypes::cref v, Opt optional);

  [[nodiscard]] platform::json::OrderedJson take() { return std::move(o_); }

 private:
  platform::json::OrderedJson o_ = platform::json::OrderedJson::object();
};

template <typename R, std::size_t N>
[[nodiscard]] platform::Result<R> decodeRecord(const platform::json::OrderedJson& j,
                                               const recordField<R> (&fields)[N]) {
  R rec;
  recordReader r(j);
  for (const recordField<R>& f : fields) std::visit([&](auto m) { r.read(f.key, &(rec.*m)); }, f.member);
  if (auto d = r.done(); !d) return platform::Fail(d.error());
  return rec;
}

template <typename R, std::size_t N>
[[nodiscard]] platform::json::OrderedJson encodeRecord(const R& rec, const recordField<R> (&fields)[N]) {
  recordWriter w;
  for (const recordField<R>& f : fields) std::visit([&](auto m) { w.write(f.key, &(rec.*m), f.optional); }, f.member);
  return w.take();
}

// The kind of a JSON value as error messages name it.
[[nodiscard]] const char* jsonKind(const platform::json::OrderedJson& v);

}  // namespace brivanta
