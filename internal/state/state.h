#pragma once
// state.json: everything the Matter side and the rule helper remember across
// restarts, and the one serialised writer every change goes through.
//
// The records of other layers (fabrics, access control, subscriptions, CASE
// resumption records, the helper's state) are kept here as the JSON they were
// stored as, so a file written by any version survives a round trip.
//
// Thread-safety: stateSaver may be used from any task; its lock is held while
// it writes, so writes never overlap and each sees every change before it.
// Lifetime: a pending retry holds the saver's state weakly; destroying the
// saver cancels nothing that could touch freed memory.
// Errors: decodeState gives the decoder's message for a damaged text, such
// as "json: cannot unmarshal string into Go struct field stateFile.Country
// of type string"; loadState gives "<path>: <decoder message>".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::state {

// The temporary-name prefix of state.json's saves.
inline constexpr std::string_view kTempPrefix = ".state-";

struct stateFile {
  // The Matter device state, at the top level of the file.
  nlohmann::ordered_json Fabrics;  // null when there are none
  nlohmann::ordered_json ACL;      // null when empty
  std::uint8_t Regulatory = 0;
  std::string Country;
  std::uint8_t NextIndex = 0;
  std::uint16_t RebootCount = 0;
  nlohmann::ordered_json Subscriptions;  // list; left out when empty
  nlohmann::ordered_json Resumptions;    // list; left out when empty
  std::optional<nlohmann::ordered_json> Helper;

  // The number of fabrics in the device state.
  [[nodiscard]] std::size_t fabricCount() const { return Fabrics.is_array() ? Fabrics.size() : 0; }
};

// A missing file gives an empty state and no error.
[[nodiscard]] platform::Result<stateFile> loadState(const std::string& path);
// The file's text as a state: unknown keys are ignored, keys match in any
// ASCII letter case, and the records of other layers are kept as they are.
[[nodiscard]] platform::Result<stateFile> decodeState(std::string_view text);
// Writes the whole file owner-only through a temporary ".state-" file and a
// rename; on any error the old file is untouched.
[[nodiscard]] platform::Result<void> saveState(const std::string& path, const stateFile& s);
// The file's text: two-space indented JSON, no final line end.
[[nodiscard]] std::string encodeState(const stateFile& s);

class stateSaver {
 public:
  using WriteFunc = std::function<platform::Result<void>(const stateFile&)>;
  // The retries are timed on clock (none: platform::SystemClock()), which
  // must outlive the saver.
  stateSaver(stateFile cur, WriteFunc write, platform::LogFunc logf,
             platform::Clock::Duration retry = std::chrono::seconds(30), platform::Clock* clock = nullptr);

  // Applies change to the current state and writes it, all under the lock,
  // and tells how the write went, so a change is confirmed only once it is on
  // disk. The change is kept either way: a failed write is retried every
  // `retry` until one succeeds.
  [[nodiscard]] platform::Result<void> save(const std::string& msg, const std::function<void(stateFile&)>& change);
  // A copy of the current state.
  [[nodiscard]] stateFile current() const;
  // How many saves have changed the state so far: a reader that keeps what
  // it made of current() makes it again only once this moves.
  [[nodiscard]] std::uint64_t changes() const;

 private:
  struct Inner;
  std::shared_ptr<Inner> in_;
};

}  // namespace brivanta::state
