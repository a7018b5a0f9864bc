#pragma once
// recordReader and recordWriter turn one JSON object into a typed record and
// back, with the rules of the program's state files: keys match without
// regard to case (a later key wins), unknown keys are ignored, null leaves a
// field as it is, a value of the wrong kind is an error; optional keys are
// left out when empty, false or 0.
//
// Thread-safety: none; one task owns a reader or writer.
// Lifetime: a reader borrows the object it reads.
// Errors: done() gives the first "json: cannot decode <kind> into \"<key>\"
// of type <type>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace brivanta {

enum class Opt : bool { kNo, kYes };

class recordReader {
 public:
  explicit recordReader(const platform::json::OrderedJson& j);

  void str(std::string_view key, std::string& out);
  void integer(std::string_view key, std::int64_t& out);
  void boolean(std::string_view key, bool& out);
  // Any value, kept as it is.
  void raw(std::string_view key, platform::json::OrderedJson& out);
  // A list of any values.
  void raws(std::string_view key, std::vector<platform::json::OrderedJson>& out);
  void strs(std::string_view key, std::vector<std::string>& out);
  void ints(std::string_view key, std::vector<std::int64_t>& out);

  [[nodiscard]] platform::Result<void> done() const;

 private:
  template <typename F>
  void each(std::string_view key, F f);
  void wrong(std::string_view key, const platform::json::OrderedJson& v, const char* want);

  const platform::json::OrderedJson& j_;
  std::optional<platform::Error> err_;
};

class recordWriter {
 public:
  void str(std::string_view key, const std::string& v, Opt opt = Opt::kNo);
  void integer(std::string_view key, std::int64_t v, Opt opt = Opt::kNo);
  void boolean(std::string_view key, bool v, Opt opt = Opt::kNo);
  void raw(std::string_view key, const platform::json::OrderedJson& v, Opt opt = Opt::kNo);
  void raws(std::string_view key, const std::vector<platform::json::OrderedJson>& v, Opt opt = Opt::kNo);
  void strs(std::string_view key, const std::vector<std::string>& v, Opt opt = Opt::kNo);
  void ints(std::string_view key, const std::vector<std::int64_t>& v, Opt opt = Opt::kNo);

  [[nodiscard]] platform::json::OrderedJson take() { return std::move(o_); }

 private:
  platform::json::OrderedJson o_ = platform::json::OrderedJson::object();
};

// The kind of a JSON value as error messages name it.
[[nodiscard]] const char* jsonKind(const platform::json::OrderedJson& v);

}  // namespace brivanta
