#pragma once
// Push is the helper's client of the push service that forwards a home's
// notifications to the phones on which the companion app turned them on.
// The service knows the home as a topic of an app; the first phone that
// subscribes brings the topic and its key, which are kept in push.json
// (owner-only) and used for every later phone, for messages and for the
// schedules the service sends on its own.
//
// Thread-safety: every operation may be called from any task. Subscribe,
// Unsubscribe, Schedule and the handling of a refused key in Send run one at
// a time (mu); push.json and the topic loaded from it are guarded by smu,
// always taken after mu. Copies of a Push share that state.
// Errors: the sentinels below, a PushStatus (found with
// platform::As<PushStatus>) for a refusal by the service, "push: <cause>"
// for a request that failed (never with the service's address), and the
// errors of reading or writing push.json. The topic key never reaches an
// error or the log.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/helper/state.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/tz.h"

namespace brivanta::helper {

// What the app brings when a phone subscribes.
struct Topic {
  std::string App;  // "app_" and 10 to 64 of a-z, 0-9
  std::string ID;   // the home's topic: "~" and 10 to 64 of a-z, 0-9
  std::string Key;  // the topic's key: the service's token prefix and 10 to 64 of a-z, 0-9
};

// A message the service sends on its own at times of day.
struct PushSchedule {
  std::string Name;                // 1 to 128 of A-Z, a-z, 0-9, "_", ".", "-"
  std::string Message;             // 1 to 256 bytes
  std::vector<std::string> Days;   // "sun" … "sat"; empty: every day
  std::vector<std::string> Times;  // 1 to 96 of HH:MM
  std::string Zone;                // a zone name, not "Local"

  // The checked form: days once each in week order (all seven: none), times
  // once each and sorted. ErrNotSchedule for anything out of form.
  [[nodiscard]] platform::Result<PushSchedule> normal() const;
  [[nodiscard]] bool equal(const PushSchedule& o) const {
    return Name == o.Name && Message == o.Message && Zone == o.Zone && Days == o.Days && Times == o.Times;
  }
};

// A refusal by the service; its error text is "push: <code> <message>".
struct PushStatus {
  int Code = 0;
  std::string Message;
};

// The refusal an answer outside 2xx stands for: its status code, and the
// service's "error" text when the body is a JSON object holding one as a
// text, else the status's standard text (empty for a code without one).
[[nodiscard]] PushStatus readRefusal(int status, std::string_view body);

extern const platform::Error ErrKeyRefused;   // "push: the topic key was refused"
extern const platform::Error ErrNoTopic;      // "push: the home has no topic yet"
extern const platform::Error ErrNotDevice;    // "push: not a device ID"
extern const platform::Error ErrNotTopic;     // "push: not a topic"
extern const platform::Error ErrNotMessage;   // "push: not a message"
extern const platform::Error ErrNotSchedule;  // "push: not a schedule"

// The service's fixed start of every topic key.
inline constexpr std::string_view kTopicKeyPrefix = "brvtopic_";

class Push {
 public:
  Push(std::string url, std::string file, platform::Location location,
       std::shared_ptr<const platform::http::Client> client = nullptr);

  std::string URL;   // the service's base address; trailing slashes ignored
  std::string File;  // push.json
  platform::Location Location;  // the fallback zone of schedules
  // The client to use; none: a client whose requests end after 15 s.
  std::shared_ptr<const platform::http::Client> Client;

  // Subscribes a phone to the home's saved topic, or to the topic it
  // brought, which is then saved.
  [[nodiscard]] platform::Result<void> Subscribe(const platform::Context& ctx, const std::string& device,
                                                 const std::optional<helper::Topic>& topic);
  // A phone the service does not know (404) counts as unsubscribed.
  [[nodiscard]] platform::Result<void> Unsubscribe(const platform::Context& ctx, const std::string& device);
  [[nodiscard]] platform::Result<void> Send(const platform::Context& ctx, const std::string& message,
                                            const std::string& collapse);
  // Send for an alert within 15 s; a home without a topic is no error.
  [[nodiscard]] platform::Result<void> Notify(const platform::Context& ctx, const std::string& message);
  // Makes the service hold exactly these schedules; unchanged ones are not
  // sent again.
  [[nodiscard]] platform::Result<void> Schedule(const platform::Context& ctx, const std::vector<PushSchedule>& list);
  // An alert's way in: true (and no request) when a saved schedule with the
  // same message is due within 2 minutes of fired; otherwise Notify.
  [[nodiscard]] platform::Result<bool> notifyAlert(const platform::Context& ctx, const std::string& message, Time fired);

 private:
  struct pushTopic {
    std::string app, topic, key;
    std::vector<PushSchedule> schedules;
    [[nodiscard]] bool valid() const;
  };
  struct shared;

  [[nodiscard]] platform::Result<std::string> call(const platform::Context& ctx, const std::string& method,
                                                   const std::string& path, const std::string& key,
                                                   const std::string* body);
  [[nodiscard]] platform::Result<std::optional<pushTopic>> load();
  [[nodiscard]] platform::Result<void> save(const pushTopic& t);
  [[nodiscard]] platform::Result<void> forget();
  [[nodiscard]] platform::Error refused(const platform::Error& err);
  [[nodiscard]] std::string devicePath(const pushTopic& t, const std::string& device) const;
  [[nodiscard]] std::string schedulePath(const pushTopic& t, const std::string& name) const;
  [[nodiscard]] bool scheduled(const pushTopic& t, const std::string& message, Time at) const;

  std::shared_ptr<shared> s_;
};

}  // namespace brivanta::helper
