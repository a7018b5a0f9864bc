#pragma once
// TextFormatter lets a type print through fmt as a text of its own, with the
// usual width and fill specs ("{:>20}"), from headers that include only
// <fmt/core.h>: the formatting itself is compiled once, in fmt_text.cpp.
//
//   template <>
//   struct fmt::formatter<my::Name> : platform::TextFormatter {
//     auto format(const my::Name& n, fmt::format_context& ctx) const { return Text(n.String(), ctx); }
//   };
//
// Thread-safety: as fmt's own formatters.
#include <string_view>

#include <fmt/core.h>

namespace platform {

struct TextFormatter : fmt::formatter<std::string_view> {
  // Writes text with the specs parsed for this argument.
  fmt::format_context::iterator Text(std::string_view text, fmt::format_context& ctx) const;
};

}  // namespace platform
