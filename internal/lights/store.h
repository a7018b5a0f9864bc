#pragma once
// Store keeps, per light key, what the light could do when it last answered
// and the adaptive-lighting schedule HomeKit gave it, in one JSON file
// ("lights-state.json" in the bridge directory), so a light that is silent at
// start-up is still offered with its old characteristics and a schedule
// survives a restart. Keys are opaque.
//
// The file is one object of entries {"caps": {...}, "adaptive": <any JSON>},
// keys sorted, indented by two blanks, written whole through the atomic
// writer. An entry that cannot be read is kept as it stands and written back
// unchanged, so one damaged entry never costs the others (or itself) on the
// next write; setting that key replaces it.
//
// Thread-safety: every operation takes the store's lock for its whole run,
// file write included.
// Errors: "lights: no store path" for a store without a file; the atomic
// writer's errors. The in-memory change is kept when writing fails and goes
// out with the next successful write.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/lights/backend.h"
#include "platform/error.h"

namespace brivanta::lights {

extern const platform::Error ErrNoStorePath;  // "lights: no store path"

class Store {
 public:
  // Reads the file at path. A missing or unreadable file, or content that is
  // not a JSON object, gives an empty store without a message.
  [[nodiscard]] static std::unique_ptr<Store> OpenStore(std::string path);
  ~Store();

  // The saved capabilities of key.
  [[nodiscard]] std::optional<lights::Caps> Caps(std::string_view key);
  // Saves caps for key and writes the file, unless key already has equal ones.
  [[nodiscard]] platform::Result<void> SetCaps(std::string_view key, const lights::Caps& caps);
  // The schedule kept for key; empty when none.
  [[nodiscard]] std::string Adaptive(std::string_view key);
  // Replaces key's schedule (empty drops it; its capabilities stay) and
  // writes the file. The bytes must be JSON.
  [[nodiscard]] platform::Result<void> SetAdaptive(std::string_view key, std::string_view bytes);

 private:
  struct entry {
    std::optional<lights::Caps> Caps;
    std::string Adaptive;  // raw JSON; empty for none
    // The entry as it stood in the file when it could not be read; written
    // back as it is until the key is set again.
    std::string unreadable;  // compact JSON; empty when the entry was read
  };
  explicit Store(std::string path) : path_(std::move(path)) {}
  [[nodiscard]] platform::Result<void> saveLocked();

  // Fixed after construction.
  const std::string path_;
  // Guarded by mu_.
  std::mutex mu_;
  std::map<std::string, entry, std::less<>> m_;
};

}  // namespace brivanta::lights
