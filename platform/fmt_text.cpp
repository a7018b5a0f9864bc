#include "platform/fmt_text.h"

#include <fmt/format.h>

namespace platform {

fmt::format_context::iterator TextFormatter::Text(std::string_view text, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(text, ctx);
}

}  // namespace platform
