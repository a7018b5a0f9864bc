#pragma once
// The embedded templates, split into named fragments, and the static files'
// asset version. A template file holds fragments written
//
//   {{!define name}} ... {{!end}}
//
// and a fragment includes another with {{>name}}. The shared set is
// layout.html, parts.html and dashboard.html; each page-NAME.html adds its
// own fragments ("content" at least) to a copy of it, filed as NAME.
//
// Thread-safety: read-only once loaded.
#include <map>
#include <string>
#include <string_view>

#include "internal/ui/embedded.h"
#include "internal/ui/render_template.h"
#include "internal/ui/server.h"
#include "platform/error.h"

namespace brivanta::ui {

using Fragments = std::map<std::string, std::string, std::less<>>;

struct Server::templates {
  Fragments base;
  std::map<std::string, Fragments, std::less<>> pages;
  std::string asset;
  // Each fragment parsed once, for drawing: the shared ones, and each page's
  // own (which an include finds before a shared one of the same name).
  CompiledFragments compiledBase;
  std::map<std::string, CompiledFragments, std::less<>> compiledPages;

  // From the embedded files. Fails on a template that does not parse, a
  // fragment defined twice, an include of a missing fragment, or a value
  // drawn unescaped whose name does not end in "DataURL".
  [[nodiscard]] static platform::Result<templates> Load(std::span<const EmbeddedFile> files = webFiles());
};

// The fragments of one template file.
[[nodiscard]] platform::Result<Fragments> splitFragments(std::string_view file, std::string_view text);
// The first 10 hex digits of SHA-256 over every file under web/static/ in
// walk order, each as "path size\n" and its bytes.
[[nodiscard]] std::string assetVersion(std::span<const EmbeddedFile> files);

}  // namespace brivanta::ui
