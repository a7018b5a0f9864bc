#pragma once
// The records of Blink's REST API that the driver reads (the home screen,
// clips, commands) and keeps (systems and cameras in accounts.json), their
// decoders, and the keys that name them in Home.
//
// Errors of the decoders: "json: ..." for text that is not JSON or a value
// of the wrong kind; callers put the request's name in front.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta::drivers::blink {

// One Blink system.
struct Network {
  std::int64_t ID = 0;
  std::string Name;
  bool Armed = false;
};

struct SyncModule {
  std::int64_t ID = 0;
  std::int64_t NetworkID = 0;
  std::string Serial;
  std::string Status;
};

struct SavedCamera;

// One camera of any kind.
struct Camera {
  std::int64_t ID = 0;
  std::int64_t NetworkID = 0;
  std::string Name;
  std::string Serial;
  std::string Type;
  bool Enabled = false;
  std::string Status;
  std::string Battery;
  std::string Thumbnail;
  std::string Firmware;
  // "camera", "mini" or "doorbell": the list it came in.
  std::string Kind;

  [[nodiscard]] bool Online() const;
  [[nodiscard]] SavedCamera Saved() const;
};

struct Home {
  std::vector<Network> Networks;
  std::vector<SyncModule> SyncModules;
  std::vector<Camera> Cameras;
  std::vector<Camera> Owls;
  std::vector<Camera> Doorbells;

  // The cameras, then the owls, then the doorbells, with their kinds.
  [[nodiscard]] std::vector<Camera> All() const;
};

// One clip of the changed-media list.
struct Media {
  std::int64_t ID = 0;
  std::chrono::system_clock::time_point CreatedAt{};
  std::int64_t DeviceID = 0;
  std::int64_t NetworkID = 0;
  std::string Source;
  std::string Thumbnail;
  bool Deleted = false;

  [[nodiscard]] bool Ring() const;
  [[nodiscard]] bool Motion() const;
};

// A request Blink carries out later.
struct Command {
  std::int64_t ID = 0;
  std::int64_t NetworkID = 0;
};

struct CommandStatus {
  struct Step {
    std::int64_t ID = 0;
    std::string State;
  };
  int Code = 0;
  bool Complete = false;
  std::vector<Step> Commands;
};

// Kept in accounts.json.
struct SavedNetwork {
  std::int64_t ID = 0;
  std::string Name;
  bool Hidden = false;
};

struct SavedCamera {
  std::int64_t ID = 0;
  std::int64_t NetworkID = 0;
  std::string Name;
  std::string Serial;
  std::string Kind;
  bool Battery = false;
  bool Hidden = false;
  bool SaveBattery = false;
};

// "Blink Mini", "Blink Video Doorbell" or "Blink Camera".
[[nodiscard]] std::string_view ModelName(std::string_view kind);
// "blink:<network>" and "blink:<network>:camera:<camera>".
[[nodiscard]] std::string NetworkKey(std::int64_t network);
[[nodiscard]] std::string CameraKey(std::int64_t network, std::int64_t camera);
// The time of a picture's address ("ts" query value), or the zero time.
[[nodiscard]] std::chrono::system_clock::time_point thumbTime(std::string_view address);

[[nodiscard]] platform::Result<Home> decodeHome(std::string_view text);
[[nodiscard]] platform::Result<std::vector<Media>> decodeMedia(std::string_view text);
[[nodiscard]] platform::Result<Command> decodeCommand(std::string_view text);
[[nodiscard]] platform::Result<CommandStatus> decodeCommandStatus(std::string_view text);

struct TierInfo {
  std::string Tier;
  std::int64_t AccountID = 0;
};
// A tier reply; a bad tier or a missing account is "blink: no account in
// the tier reply".
[[nodiscard]] platform::Result<TierInfo> decodeTier(std::string_view text);
struct TokenReply {
  std::string Access, Refresh;
  std::int64_t ExpiresIn = 0;
};
// A token reply; no access token is "blink: token: no access token in the
// reply".
[[nodiscard]] platform::Result<TokenReply> decodeToken(std::string_view text);

}  // namespace brivanta::drivers::blink
