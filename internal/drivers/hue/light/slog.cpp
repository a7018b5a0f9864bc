/*
 * Turns log records into single lines of text and hands them to a sink. Log drops a record when
 * there is no sink or its level is below min_, and otherwise calls the sink with the attributes as
 * a vector. The three factories differ in where the line goes, and their sinks share FormatRecord,
 * so the lines look alike apart from the prefix ProgramSlog puts in front.
 */
#include "internal/drivers/hue/light/slog.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::drivers::hue::light {

Attr::Attr(std::string k, double v) : key(std::move(k)), value(platform::json::FormatFloat(v)) {}
Attr::Attr(std::string k, std::chrono::nanoseconds v) : key(std::move(k)), value(platform::FormatDuration(v)) {}

void Slog::Log(Level l, std::string_view msg, std::initializer_list<Attr> attrs) const {
  // Tested before the list is copied into a vector, so a dropped record costs no copy.
  if (!sink_ || l < min_) return;
  sink_(l, msg, std::vector<Attr>(attrs));
}

void Slog::Log(Level l, std::string_view msg, const std::vector<Attr>& attrs) const {
  if (!sink_ || l < min_) return;
  sink_(l, msg, attrs);
}

std::string FormatRecord(Level l, std::string_view msg, const std::vector<Attr>& attrs) {
  std::string out = l == Level::kDebug ? "level=DEBUG" : l == Level::kInfo ? "level=INFO" : "level=WARN";
  out += " msg=" + platform::Quote(msg);
  for (const Attr& a : attrs) {
    out += " " + a.key + "=";
    // Numbers, booleans and durations go out bare. Text is quoted when empty or when it holds a
    // blank, quote, equals sign, backslash, tab or newline: l1 stays bare, Hall light is quoted.
    const bool plain = !a.quote || (!a.value.empty() && a.value.find_first_of(" \"=\\\t\n") == std::string::npos);
    out += plain ? a.value : platform::Quote(a.value);
  }
  return out;
}

Slog ProgramSlog(platform::Logger& logger, std::string prefix, Level min) {
  return Slog(
      [&logger, prefix = std::move(prefix)](Level l, std::string_view msg, const std::vector<Attr>& attrs) {
        logger.Print(prefix + FormatRecord(l, msg, attrs));
      },
      min);
}

Slog LogfSlog(platform::LogFunc logf) {
  // Gives an Slog that tests false, instead of one whose sink has nothing to call.
  if (!logf) return {};
  return Slog([logf = std::move(logf)](Level l, std::string_view msg,
                                       const std::vector<Attr>& attrs) { logf(FormatRecord(l, msg, attrs)); },
              Level::kInfo);
}

Slog DefaultSlog() {
  return Slog([](Level l, std::string_view msg,
                 const std::vector<Attr>& attrs) { platform::DefaultLogger().Print(FormatRecord(l, msg, attrs)); },
              Level::kInfo);
}

}  // namespace brivanta::drivers::hue::light
