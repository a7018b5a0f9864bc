#pragma once
// The camera settings table: two dozen user-facing settings, each a leaf of
// one of the camera's documents, with its key, label, kind and allowed
// values. The documents are read whole and written back with only the
// changed leaves replaced. The camera operations are Settings and
// SetSettings of Conn; what is here needs no camera, so a table test drives
// it.
//
// Thread-safety: the two lists are built once, on first use, and only read
// after; the functions keep no state.
// Errors: a row's write gives the error of xmlSet for a missing leaf, the
// parse error of a number, or "reolink: the camera didn't say its clock's
// format".
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/reolink/types.h"
#include "platform/error.h"

namespace brivanta::reolink::detail {

// One camera document: the command that reads it, the one that writes it
// back (0: read-only), and whether it is asked on the host channel.
struct settingDoc {
  std::uint32_t get = 0;
  std::uint32_t set = 0;
  bool host = false;
  friend auto operator<=>(const settingDoc&, const settingDoc&) = default;
};

// The documents read, by entry, each as the camera sent it.
using DocMap = std::map<settingDoc, std::string>;

// A leaf's value as a setting shows it; nothing when the document lacks it.
using ReadFunc = std::function<std::optional<std::string>(std::string_view doc)>;
// The document with the new value written in.
using WriteFunc = std::function<platform::Result<std::string>(
    std::string_view doc, std::string_view value, std::chrono::system_clock::time_point now)>;

struct rowAccess {
  ReadFunc read;
  WriteFunc write;
};

// One row of the table.
struct settingDef {
  Setting def;  // Value empty
  settingDoc doc;
  ReadFunc read;
  WriteFunc write;
  // May change the built setting's Choices, Min, Max or Help.
  std::function<void(Setting&, const DocMap&)> adjust;
  // True hides the setting.
  std::function<bool(const DocMap&)> lacks;
};

// The documents, in the order they are read; the first nine are the
// writable ones.
[[nodiscard]] const std::vector<settingDoc>& settingDocs();
inline constexpr std::size_t kWritableDocs = 9;
// The rows, in the order they are shown and written.
[[nodiscard]] const std::vector<settingDef>& settingDefs();

// The settings the read documents hold.
[[nodiscard]] std::vector<Setting> settingsFrom(const DocMap& docs);
// Whether the value is one the setting allows.
[[nodiscard]] bool valid(std::string_view value, const Setting& s);

// The leaf's text as it stands.
[[nodiscard]] rowAccess leaf(std::string path);
// "1" when the leaf's text is exactly on, else "0"; "1" writes on, anything
// else off.
[[nodiscard]] rowAccess onOff(std::string path, std::string on, std::string off);
// The leaf's integer n shown as top - n + 1 (the camera counts the other way).
[[nodiscard]] rowAccess flipped(std::string path, std::int64_t top);

// The spotlight and night-vision flags of the support document.
[[nodiscard]] std::optional<std::int64_t> ledCtrl(const DocMap& docs);
struct nightLightsInfo {
  bool found = false;     // some ability value holds "ledState_rw"
  bool readable = false;  // the ability list decoded with at least one entry
};
[[nodiscard]] nightLightsInfo nightLights(const DocMap& docs);
[[nodiscard]] std::vector<Choice> spotChoices(std::int64_t flags, std::string_view spotDoc);
// The values the first stream description offers for a stream, such as the
// "framerateTable" of "mainStream".
[[nodiscard]] std::vector<std::string> streamChoices(std::string_view doc, std::string_view stream,
                                                     std::string_view table);

// The camera's clock: its local date and time and its offset east of UTC.
struct cameraClock {
  std::chrono::sys_seconds local;  // the wall time shown, as if it were UTC
  std::int64_t offset = 0;         // seconds east of UTC
};
[[nodiscard]] std::optional<cameraClock> cameraTime(std::string_view doc);
// "Mar 5 14:07 (UTC+01:00)".
[[nodiscard]] std::string clockText(const cameraClock& c);
// The clock document that sets the camera to local (a wall time) in a zone
// offset seconds east of UTC.
[[nodiscard]] std::string clockDoc(std::chrono::sys_seconds local, std::int64_t offset, std::string_view osdFormat,
                                   std::string_view timeFormat);

// A decimal integer with an optional sign, nothing else around it.
[[nodiscard]] std::optional<std::int64_t> parseDecimal(std::string_view s);

}  // namespace brivanta::reolink::detail
