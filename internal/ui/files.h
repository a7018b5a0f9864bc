#pragma once
// The JSON files of the bridge folder that the web page edits: each file's
// description (ConfigFile) and the reading, saving and removing that keep
// its secrets out of the browser. While editing, a secret's value is
// replaced by a placeholder; saving puts the stored value back, only at the
// place in the document where it was stored.
//
// A save may carry the fingerprint of the file as it was shown; when the file
// changed since, the save is refused and nothing is written, so a change the
// program made meanwhile is never overwritten by an older text.
//
// Thread-safety: a ConfigFile is a plain value; its operations take no lock
// of their own (each save replaces the whole file by a rename, so a reader
// sees the old or the new file whole). A file that the program also changes
// gets a Guard, which runs each save's comparison and write under the
// program's lock of that file.
// Errors: save gives "the file is too big", ErrFileChanged ("<name> changed
// since it was opened; reload it and make your change again"), "not valid
// JSON", a moved secret's error (unredact), the file's own check's error, or
// the read or write error; remove gives the remove error.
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

// A save's file changed on disk since the text it edits was shown.
extern const platform::Error ErrFileChanged;

// The fingerprint of a file's bytes as readRaw gives them (a missing file's
// are empty): their SHA-256 in hex.
[[nodiscard]] std::string fileFingerprint(std::string_view bytes);

struct ConfigFile {
  std::string Name;  // inside the bridge folder; also its page's last segment
  std::string Title;
  std::string About;
  std::vector<std::string> Secrets;  // keys whose string values stay hidden
  // Refuses a file the helper would refuse at start; may be empty.
  std::function<platform::Result<void>(std::string_view bytes)> Check;
  std::optional<ui::Form> Form;
  // Runs save, the comparison with what was shown and the write, under the
  // lock of the program's own writers of the file; may be empty.
  std::function<platform::Result<void>(const std::function<platform::Result<void>()>& save)> Guard = nullptr;

  struct Text {
    std::string Text = {};  // secrets hidden
    bool Exists = false;
    std::string Fingerprint;  // of the bytes the text was made from
  };

  // The file's bytes; empty for a missing file.
  [[nodiscard]] platform::Result<std::string> readRaw(const std::string& dir) const;
  [[nodiscard]] platform::Result<Text> read(const std::string& dir) const;
  // Restores the hidden secrets, checks and writes the file (owner-only).
  // With shown (a Text's Fingerprint), a file whose fingerprint is no longer
  // that is left as it is and ErrFileChanged given.
  [[nodiscard]] platform::Result<void> save(const std::string& dir, std::string_view text,
                                            std::optional<std::string_view> shown = std::nullopt) const;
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
