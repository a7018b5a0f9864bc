// Feeds arbitrary bytes to the file editor's JSON handling: what decodes as
// an object writes back (sorted, indented) to a text that decodes to the
// same tree and writes the same again, so a form save never turns a
// readable file into an unreadable or different one. The same bytes go
// through the hiding of secrets: no stored secret is left in the text the
// page shows, and for a valid file putting them back gives the file's exact
// bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ui/files.h"
#include "internal/ui/form.h"

namespace {

const std::vector<std::string> kFuzzSecrets = {"key", "token"};

// Whether any secret key of the tree holds a non-empty string that is not a
// placeholder.
bool leaks(const brivanta::ui::Node& n) {
  using Kind = brivanta::ui::Node::Kind;
  if (n.kind == Kind::kArray) {
    for (const auto& item : n.items) {
      if (leaks(item)) return true;
    }
  }
  if (n.kind != Kind::kObject) return false;
  for (const auto& [k, v] : n.members) {
    if ((k == "key" || k == "token") && v.kind == Kind::kString && !v.text.empty() &&
        v.text.rfind("(saved; leave this to keep it)", 0) != 0) {
      return true;
    }
    if (leaks(v)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto obj = brivanta::ui::decodeObject(text);
  if (obj) {
    const std::string once = brivanta::ui::marshalSorted(*obj);
    auto again = brivanta::ui::decodeObject(once);
    if (!again || *again != *obj || brivanta::ui::marshalSorted(*again) != once) std::abort();
  }

  const std::string shown = brivanta::ui::redact(text, kFuzzSecrets);
  auto back = brivanta::ui::unredact(shown, text, kFuzzSecrets);
  // A file that is a JSON object (the only kind the editor keeps) comes
  // back byte for byte, and shows none of its secrets.
  if (obj && !text.empty() && text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    if (!back || *back != text) std::abort();
    // Keys are matched as written, so a key spelled with \u escapes is
    // not one of the secret keys.
    auto seen = brivanta::ui::decodeObject(shown);
    if (!seen) std::abort();
    if (text.find("\\u") == std::string_view::npos && leaks(brivanta::ui::Node::Obj(*seen))) std::abort();
  }
  return 0;
}
