#pragma once
// The Harmony Hub's local interface: one HTTP request on port 8088 for the
// hub's remote ID and discovery domain (Provision), then a WebSocket on the
// same port (Connect) carrying JSON calls, each answered under its own ID,
// and the notifications the hub sends when the running activity changes.
//
//   Client c{.Host = "192.168.1.30"};
//   auto hub = c.Provision(ctx);
//   auto s = c.Connect(ctx, hub->RemoteID, hub->Domain);
//   tasks.Go("reader", [&] { (void)(*s)->Read(onActivity); });
//   auto list = (*s)->Activities(ctx);
//
// The activity ID "-1" stands for "off" throughout the package.
//
// The hub checks the web application's origin it is spoken to from; that
// origin is a setting (BRIVANTA_HARMONY_ORIGIN, an "http://" address) and
// both steps refuse to start without it.
//
// Thread-safety: a Client is read only. A Session's calls may come from any
// number of tasks at once while one task runs Read; replies reach a call only
// while Read runs.
// Lifetime: a Session lives until its reader ends; it is never reopened.
// Errors: "harmony: provisioning: <status>", "harmony: provisioning: <cause>",
// "harmony: the hub gave no remote ID", "harmony: hub said <code> <msg>",
// "harmony: config: <cause>", "harmony: current activity: <cause>",
// ws::ErrClosed once the connection is gone, the deadline after 30 s without
// a reply, ErrNoOrigin without the origin setting; HTTP and WebSocket errors
// unchanged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/ws/conn.h"
#include "platform/chan.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::harmony {

// The hub's port for provisioning and the WebSocket.
inline constexpr int kPort = 8088;
// The "off" activity.
inline constexpr const char* kOff = "-1";

extern const platform::Error ErrNoOrigin;  // the origin setting is empty

// The origin setting: BRIVANTA_HARMONY_ORIGIN, surrounding blanks removed.
[[nodiscard]] std::string OriginSetting();

// Opens a WebSocket: (context, address, extra headers).
using Dialer = std::function<platform::Result<std::unique_ptr<ws::Conn>>(const platform::Context&, const std::string&,
                                                                         const ws::Headers&)>;

struct Hub {
  std::string RemoteID;
  std::string Domain;
};

// One activity of the hub, also kept in the saved entries.
struct Activity {
  std::string ID;     // "id": decimal text
  std::string Label;  // "label": the hub's name for it

  [[nodiscard]] static platform::Result<Activity> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Activity&, const Activity&) = default;
};

class Session;

struct Client {
  std::string Host;                              // IP address or host name, no port
  const platform::http::Client* HTTP = nullptr;  // provisioning; null: the program's own
  Dialer Dial{};                                 // empty: ws::Conn::Dial
  int Port = kPort;                              // the hub's port; tests move it
  std::string Origin{};                          // empty: OriginSetting()

  [[nodiscard]] platform::Result<Hub> Provision(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<std::shared_ptr<Session>> Connect(const platform::Context& ctx,
                                                                   const std::string& remoteID,
                                                                   const std::string& domain) const;
};

// The key of a hub's accessory: "harmony:" + its ID.
[[nodiscard]] std::string Key(const std::string& id);

class Session {
 public:
  Session(std::unique_ptr<ws::Conn> conn, Hub hub);

  // One call; gives the reply's "data".
  [[nodiscard]] platform::Result<nlohmann::json> Call(const platform::Context& ctx, const std::string& command,
                                                      const nlohmann::json& params);
  // Every activity the hub lists, in its order, "-1" included when listed.
  [[nodiscard]] platform::Result<std::vector<Activity>> Activities(const platform::Context& ctx);
  // The running activity's ID.
  [[nodiscard]] platform::Result<std::string> Current(const platform::Context& ctx);
  // Asks the hub to start an activity ("-1": everything off).
  [[nodiscard]] platform::Result<void> Start(const platform::Context& ctx, const std::string& activityID);
  // Reads until the connection fails; onActivity (may be empty) hears each
  // new running activity, on this task.
  platform::Result<void> Read(const std::function<void(const std::string&)>& onActivity);
  [[nodiscard]] platform::Result<void> Ping();
  platform::Result<void> Close();

  [[nodiscard]] const Hub& hub() const { return hub_; }

 private:
  struct reply {
    nlohmann::json data;
    std::optional<platform::Error> err;
  };
  void fail();

  const std::unique_ptr<ws::Conn> conn_;
  const Hub hub_;
  std::mutex mu_;
  std::int64_t next_ = 0;                                                // guarded by mu_
  std::map<std::string, std::shared_ptr<platform::Chan<reply>>> pending_;  // guarded by mu_
  bool done_ = false;                                                    // guarded by mu_
};

// A JSON number as its shortest plain decimal text, a JSON text as it is,
// anything else as empty text.
[[nodiscard]] std::string idString(const nlohmann::json& v);
// The activity a state notification's data reports, if any.
[[nodiscard]] std::optional<std::string> digestActivity(const nlohmann::json& data);

// The pure decoders of the hub's answers, shared with the fuzz target.
[[nodiscard]] platform::Result<Hub> decodeProvision(std::string_view body);
[[nodiscard]] platform::Result<std::vector<Activity>> decodeActivities(const nlohmann::json& data);
[[nodiscard]] platform::Result<std::string> decodeCurrent(const nlohmann::json& data);
// A hub message: the reply it routes (ID, data, error) or the notified
// activity; nothing for a message to skip.
struct message {
  std::string id;                        // a reply's call ID; empty for none
  nlohmann::json data;                   // its "data"; discarded when it has none
  std::optional<platform::Error> err;    // "harmony: hub said ..."
  std::optional<std::string> activity;   // a notification's activity
  bool notification = false;
};
[[nodiscard]] std::optional<message> decodeMessage(std::string_view text);

}  // namespace brivanta::drivers::harmony
