#pragma once
// The JSON files of the bridge folder that the web page edits: each file's
// description (ConfigFile) and the reading, saving and removing that keep
// its secrets out of the browser. While editing, a secret's value is
// replaced by a placeholder; saving puts the stored value back, only at the
// place in the document where it was stored.
//
// Thread-safety: a ConfigFile is a plain value; its operations take no lock
// (each save replaces the whole file by a rename, so a reader sees the old or
// the new file whole).
// Errors: save gives "the file is too big", "not valid JSON", a moved
// secret's error (unredact), the file's own check's error, or the read or
// write error; remove gives the remove error.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ui/form.h"
#include "platform/error.h"

namespace brivanta::ui {

// The most text a saved file may hold.
inline constexpr std::size_t kFileTextMax = 256 * 1024;

struct ConfigFile {
  std::string Name;  // inside the bridge folder; also its page's last segment
  std::string Title;
  std::string About;
  std::vector<std::string> Secrets;  // keys whose string values stay hidden
  // Refuses a file the helper would refuse at start; may be empty.
  std::function<platform::Result<void>(std::string_view bytes)> Check;
  std::optional<ui::Form> Form;

  struct Text {
    std::string Text;  // secrets hidden
    bool Exists = false;
  };

  // The file's bytes; empty for a missing file.
  [[nodiscard]] platform::Result<std::string> readRaw(const std::string& dir) const;
  [[nodiscard]] platform::Result<Text> read(const std::string& dir) const;
  // Restores the hidden secrets, checks and writes the file (owner-only).
  [[nodiscard]] platform::Result<void> save(const std::string& dir, std::string_view text) const;
  // A missing file is no error.
  [[nodiscard]] platform::Result<void> remove(const std::string& dir) const;
};

// The placeholder text of a secret's occurrence i (from 1) of k: the plain
// "(saved; leave this to keep it)" when k is 1, else numbered " #i".
[[nodiscard]] std::string secretPlaceholder(std::size_t i, std::size_t k);
// text with every non-empty string value of each secret key replaced by its
// placeholder, numbered over all of that key's occurrences in file order.
[[nodiscard]] std::string redact(std::string_view text, const std::vector<std::string>& keys);
// edited with each placeholder turned back into the value stored on disk,
// byte for byte; only where the placeholder stands at the same place in the
// document (object keys and array indexes) as that stored occurrence. A
// placeholder anywhere else fails ("a hidden secret moved; type it again at
// lights[2].app_key"). Text that is not JSON is given back unchanged.
[[nodiscard]] platform::Result<std::string> unredact(std::string_view edited, std::string_view disk,
                                                     const std::vector<std::string>& keys);

}  // namespace brivanta::ui
