#pragma once
// Slog is the structured logger of the Hue client, the fade engine and the
// lamp groups: a message with key-value attributes at a level (debug, info,
// warning). Lines go to the program's log as one Print each, so they never
// interleave with other lines: "<prefix>level=INFO msg=\"fade step\" lamp=...".
//
// An empty Slog (no sink) drops everything.
//
// Thread-safety: an Slog may be used from any task; its sink must be too.
// Lifetime: ProgramSlog borrows its Logger, which must outlive every copy.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::drivers::hue::light {

enum class Level { kDebug, kInfo, kWarn };

// One attribute, rendered to text when made.
struct Attr {
  std::string key;
  std::string value;
  bool quote = false;  // a text that may hold blanks

  Attr(std::string k, std::string_view v) : key(std::move(k)), value(v), quote(true) {}
  Attr(std::string k, const char* v) : Attr(std::move(k), std::string_view(v)) {}
  Attr(std::string k, const std::string& v) : Attr(std::move(k), std::string_view(v)) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v ? "true" : "false") {}
  Attr(std::string k, int v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, std::int64_t v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, std::size_t v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, double v);
  Attr(std::string k, std::chrono::nanoseconds v);
  Attr(std::string k, const platform::Error& e) : Attr(std::move(k), std::string_view(e.Text())) {}
};

class Slog {
 public:
  using Sink = std::function<void(Level, std::string_view msg, const std::vector<Attr>&)>;
  Slog() = default;
  explicit Slog(Sink sink, Level min = Level::kDebug) : sink_(std::move(sink)), min_(min) {}

  [[nodiscard]] explicit operator bool() const { return static_cast<bool>(sink_); }
  void Log(Level l, std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void Log(Level l, std::string_view msg, const std::vector<Attr>& attrs) const;
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::kDebug, msg, attrs); }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::kInfo, msg, attrs); }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::kWarn, msg, attrs); }

 private:
  Sink sink_;
  Level min_ = Level::kDebug;
};

// One line of text for a record: level=..., msg=..., then the attributes.
[[nodiscard]] std::string FormatRecord(Level l, std::string_view msg, const std::vector<Attr>& attrs);

// An Slog writing into the program's log, each line after prefix, at min and
// above.
[[nodiscard]] Slog ProgramSlog(platform::Logger& logger, std::string prefix, Level min = Level::kInfo);

// An Slog handing each record at info and above to logf as one line (the
// program's log function); empty without logf.
[[nodiscard]] Slog LogfSlog(platform::LogFunc logf);

// The process's default: the program's default logger, info and above.
[[nodiscard]] Slog DefaultSlog();

}  // namespace brivanta::drivers::hue::light
