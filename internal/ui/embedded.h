#pragma once
// The web files built into the program: templates under "web/", static files
// under "web/static/", each by its path in that tree.
//
// Thread-safety: read-only data.
#include <span>
#include <string_view>

namespace brivanta::ui {

struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// Every embedded file, in no particular order.
[[nodiscard]] std::span<const EmbeddedFile> webFiles();

}  // namespace brivanta::ui
