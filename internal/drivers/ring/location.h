#pragma once
// Location keeps the WebSocket of one Ring location open: the hubs behind it
// (an alarm base station, a lighting bridge) list their devices on it, send
// every change of a device on it, and take commands and settings for their
// devices. A Location fetches a one-time ticket, connects to the host the
// ticket names, asks every hub for its device list, merges the documents the
// hubs send into one flat record per device (keyed by the device's zid) and
// sends commands to the hub that last reported a device.
//
//   Location loc({.ID = "loc-1", .Tickets = TicketsOf(client), .Changed = update});
//   loc.Run(ctx);                       // until ctx ends, reconnecting
//   ...
//   auto d = loc.Device("zid-1");       // from any task
//   (void)loc.SetInfo(ctx, "zid-1", {{"on", true}});
//
// The socket host comes from Ring's reply, so it is checked before anything
// is dialled: a plain host name equal to the cloud's domain or under it
// (Socket.Domain), reached over TLS 1.2 or later with its certificate checked
// for that name against Socket.RootsPEM. The ticket is a credential: the
// socket's address appears in no error and no log line.
//
// Thread-safety: Run (or session) runs on one task at a time; Devices,
// Device, Online, Command, SetInfo, SetMode and Handle may be called from any
// task. The lock guards the records and the connection only; it is never
// held while writing to the socket or calling Changed.
// Lifetime: Changed and Logf are called until Run returns; the clock must
// outlive the Location. Records stay across reconnects until the Location
// goes.
// Errors: errHubDisconnected ("ring: hub disconnected"); "ring: ticket
// without a host"; "ring: socket host <quoted> is not under <domain>";
// "ring: location not connected"; "ring: no device <zid>"; "ring: mode
// <quoted>"; "ring: no security panel"; the ticket request's, the dial's,
// TLS's and the WebSocket's errors as they come; the JSON reader's for a
// frame that is not a JSON envelope.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/log.h"

namespace brivanta::ws {
class Conn;
}

namespace brivanta::drivers::ring {

class Client;
struct Endpoints;

extern const platform::Error errHubDisconnected;  // "ring: hub disconnected"

// The reply of the ticket request.
struct Ticket {
  struct Asset {
    std::string UUID, Kind;
  };
  std::vector<Asset> Assets;
  std::string Host;    // the location socket's host name
  std::string Ticket;  // one-time code that opens the socket; a secret

  // The uuids of the assets whose kind begins with "base_station" or
  // "beams_bridge", in the order of Assets.
  [[nodiscard]] std::vector<std::string> Hubs() const;
  // "wss://" + host + "/ws?authcode=" + the query-escaped ticket +
  // "&ack=false". Holds the ticket: never into a log or an error.
  [[nodiscard]] std::string SocketURL() const;
};

// The ticket request's reply as Ring sends it: "assets", "host", "ticket".
// Errors: the JSON reader's; "ring: ticket without a host" when host or
// ticket is empty.
[[nodiscard]] platform::Result<Ticket> ParseTicket(std::string_view body);

// The path and query of the ticket request for a location, to be sent to the
// location API host.
[[nodiscard]] std::string TicketPath(std::string_view locationID);

// One hub device as the program reads it from its merged record. A key that
// is missing (or holds a value of another kind) leaves its field empty or
// absent.
struct LocAlarmInfo {
  std::string State;
};
struct LocFault {
  bool Faulted = false;
};
struct LocAlarmState {
  std::string AlarmStatus;  // "active" while it sounds
};

struct LocDevice {
  using AlarmInfo = LocAlarmInfo;
  using Fault = LocFault;
  using AlarmState = LocAlarmState;

  std::string ZID, Name, DeviceType, Status;
  std::optional<bool> Faulted;
  std::string Mode;
  std::optional<double> Battery;
  std::string BatteryLow, Tamper;
  std::optional<AlarmInfo> Alarm;
  std::optional<Fault> Flood, Freeze;
  std::optional<bool> On;
  std::optional<double> Level;
  std::string Locked, AlarmStatus;
  std::optional<AlarmState> Smoke, CO;
  std::map<std::string, AlarmState> Components;
  std::optional<double> Celsius;
  std::string MotionStatus;
  std::optional<bool> MotionEnabled;
  std::string ValveState;
  std::optional<double> SetPoint, SetPointMin, SetPointMax;
  std::string ParentZID;
  // The uuid of the hub that last reported the device; not in the record.
  std::string Hub;

  [[nodiscard]] bool SmokeAlarm() const;
  [[nodiscard]] bool COAlarm() const;
  // A security panel whose alarm state is one of the sounding ones.
  [[nodiscard]] bool Triggered() const;
};

// One device document's flat record: every key of general.v2, then every
// key of device.v1, which wins where both have one. The JSON reader's error
// for a document that does not read.
[[nodiscard]] platform::Result<platform::json::OrderedJson> Flatten(std::string_view doc);

// Where the location socket may be and how it is reached.
struct SocketOptions {
  // The socket host must be this name or end in "." and this name.
  std::string Domain = "ring.com";
  // Fixed routes as the HTTP client takes them, "HOST:PORT:TO-HOST:TO-PORT":
  // a socket for HOST:PORT is dialled at TO-HOST:TO-PORT, TLS still checking
  // HOST (tests reach a local hub this way).
  std::vector<std::string> ConnectTo;
  // PEM certificates trusted in place of the system's roots; empty: the
  // system's.
  std::string RootsPEM;
};

// The socket options of a cloud: its domain and its roots, no fixed routes.
[[nodiscard]] SocketOptions SocketOf(const Endpoints& cloud);

// Asks Ring for a location's ticket.
using TicketFunc = std::function<platform::Result<Ticket>(const platform::Context&, const std::string& locationID)>;

// The ticket request through the account's client: a GET of TicketPath on
// the location API host. Errors: the client's, ParseTicket's.
[[nodiscard]] platform::Result<Ticket> GetTicket(const platform::Context& ctx, Client& c,
                                                 const std::string& locationID);
// GetTicket over c, for a Location's Tickets.
[[nodiscard]] TicketFunc TicketsOf(std::shared_ptr<Client> c);

class Location {
 public:
  struct Config {
    std::string ID;  // the Ring location ID
    TicketFunc Tickets{};
    // Called after a frame changed the records and after the socket closed;
    // may be empty. Never called under the lock.
    std::function<void()> Changed{};
    // Where Run reports a session's end; empty: the program's logger.
    platform::LogFunc Logf{};
    SocketOptions Socket{};
    platform::Clock* clock = nullptr;  // null: the system's
  };

  explicit Location(Config c);
  ~Location();
  Location(const Location&) = delete;
  Location& operator=(const Location&) = delete;

  [[nodiscard]] const std::string& ID() const { return cfg_.ID; }

  // Keeps the socket up until ctx ends: a session, then a wait of 5 s after a
  // session of more than a minute, else of the back-off (5 s, doubling to
  // 300 s), logged as "ring location <id>: <error>; again in <wait>".
  void Run(const platform::Context& ctx);

  // One connection from ticket to close; the error that ended it. A ticket
  // that names no hub opens nothing and waits for the end of ctx.
  [[nodiscard]] platform::Error session(const platform::Context& ctx);

  // Takes one frame: whether the records changed, or the error that ends
  // the session (a frame that is not a JSON envelope, a hub's disconnection).
  [[nodiscard]] platform::Result<bool> Handle(std::string_view frame);

  // Every record decoded, in no fixed order.
  [[nodiscard]] std::vector<LocDevice> Devices() const;
  [[nodiscard]] std::optional<LocDevice> Device(const std::string& zid) const;
  [[nodiscard]] bool Online() const;

  // A command to the device's hub; a null data is sent as {}.
  [[nodiscard]] platform::Result<void> Command(const platform::Context& ctx, const std::string& zid,
                                               const std::string& type, const platform::json::OrderedJson* data);
  // Settings ("device": {"v1": fields}) to the device's hub.
  [[nodiscard]] platform::Result<void> SetInfo(const platform::Context& ctx, const std::string& zid,
                                               const platform::json::OrderedJson& fields);
  // Switches the location's security panel to "all", "some" or "none".
  [[nodiscard]] platform::Result<void> SetMode(const platform::Context& ctx, const std::string& mode);

 private:
  struct records;

  // Numbers payload with the connection's next "seq" and writes it in its
  // envelope as one text frame.
  [[nodiscard]] platform::Result<void> send(const platform::Context& ctx, platform::json::OrderedJson payload);
  [[nodiscard]] platform::Result<std::shared_ptr<ws::Conn>> dial(const platform::Context& ctx, const Ticket& t);
  void changed() const;

  // Fixed after construction.
  const Config cfg_;
  platform::Clock& clock_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::shared_ptr<ws::Conn> conn_;
  std::int64_t seq_ = 0;
  bool online_ = false;
  std::unique_ptr<records> records_;  // devices and hubOf
};

}  // namespace brivanta::drivers::ring
