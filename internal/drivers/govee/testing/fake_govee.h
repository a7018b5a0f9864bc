#pragma once
// A fake Govee light for tests: it answers scans on its scan socket and
// status requests and commands (turn, brightness, colorwc) on its control
// socket, as a light with LAN control on does, sending each answer to the
// answer port of the sender. A change made at the light itself (Change, as
// the maker's app would) is pushed as a status to whoever asked last.
//
//   FakeGovee::Ports p{.Scan = 0, .Control = 0, .Answer = hubPort};
//   auto light = FakeGovee::Listen({.Device = "1F:80:C5:32:32:36:72:4E"}, IP::V4(127, 0, 0, 2), p);
//   (*light)->Change(R"({"cmd":"turn","data":{"value":0}})");
//
// Thread-safety: every method may be called from any task.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/govee/proto.h"
#include "platform/error.h"
#include "platform/net/ip.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"

namespace brivanta::drivers::govee::testing {

struct FakeLight {
  std::string Device = "1F:80:C5:32:32:36:72:4E";
  std::string SKU = "H6159";
  bool NamesIP = true;  // whether the scan answer carries "ip"
};

class FakeGovee {
 public:
  struct Ports {
    std::uint16_t Scan = kScanPort;        // 0: any free port
    std::uint16_t Control = kControlPort;  // 0: any free port
    std::uint16_t Answer = kListenPort;
    bool JoinGroup = false;  // whether the scan socket joins the scan group
    // When not 0, a socket on this port takes what the maker's app would
    // send: "devStatus" is answered to the sender there, any other command
    // is a Change.
    std::uint16_t App = 0;
  };
  [[nodiscard]] static platform::Result<std::unique_ptr<FakeGovee>> Listen(FakeLight l, const platform::net::IP& at,
                                                                          Ports p);
  ~FakeGovee();

  [[nodiscard]] platform::net::Addr ScanAddr() const { return scan_->LocalAddr(); }
  [[nodiscard]] platform::net::Addr ControlAddr() const { return control_->LocalAddr(); }
  [[nodiscard]] Status State() const;
  // Applies the "msg" of a command ({"cmd": ..., "data": ...}) and pushes
  // the new status to the last that asked for it.
  void Change(std::string_view msg);
  // Answers nothing from now on (false: answers again).
  void Silence(bool on);
  // The commands and requests taken on the control socket, in order.
  [[nodiscard]] std::vector<std::string> Received() const;
  // How many scans it answered.
  [[nodiscard]] int Scans() const;

 private:
  FakeGovee(FakeLight l, Ports p) : l_(std::move(l)), p_(p) {}
  void serveScan();
  void serveControl();
  void serveApp();
  // Applies a command; true for one that changes the state.
  bool applyLocked(const std::string& cmd, const std::string& data);
  [[nodiscard]] std::string statusLocked() const;
  void answer(const platform::net::IP& to, const std::string& msg);

  const FakeLight l_;
  const Ports p_;
  std::unique_ptr<platform::net::UDPConn> scan_, control_, app_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  Status st_{.OnOff = 0, .Brightness = 60, .Color = {255, 191, 128}, .Kelvin = 0};
  bool silent_ = false;
  std::vector<std::string> received_;
  int scans_ = 0;
  std::optional<platform::net::IP> asker_;
  platform::TaskGroup tasks_;  // last
};

}  // namespace brivanta::drivers::govee::testing
