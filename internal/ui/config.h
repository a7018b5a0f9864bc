#pragma once
// Config is what the web interface is given by the running program: the
// helper's names and folders, the account store and log ring, and callbacks
// into the program. A callback left empty means that feature is absent (its
// pages say so); Now, Logf and clock have defaults that Server::New fills in.
// Pages carries the route registrars of code outside this package (a maker's
// own pages and app routes); each runs once, after the built-in areas.
//
// Thread-safety: every callback must be safe to call from any task at any
// time; the web server calls them concurrently.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ui/files.h"
#include "internal/ui/flows.h"
#include "internal/ui/history.h"
#include "internal/ui/integration.h"
#include "internal/ui/settings.h"
#include "internal/ui/status.h"
#include "internal/ui/update_info.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace brivanta::helper {
struct Snapshot;
}

namespace brivanta::ui {

class Store;
class Logs;
// Records of the companion-app interface; a Config field of one of these
// types that is left empty means that feature is absent.
struct PairCodes;
struct Sender;
struct PushDevices;

using Clock = std::chrono::system_clock;

class Router;
class Server;
// Adds routes to the web port's table; core draws pages, reads the Config
// and schedules restarts for them. Runs once, before any request.
using RouteAdder = std::function<void(Router& r, Server& core)>;

// A setup code and the text of its QR code.
struct CodeAndQR {
  std::string Code;
  std::string QR;
};

struct Config {
  std::string Name;
  std::string Version;
  std::string Dir;
  std::string BridgeDir;
  // What an administrator types to run the program: its plain name, or the
  // quoted path of the executable.
  std::string Command;
  // Empty for the default state directory, else " -dir " and the quoted
  // directory.
  std::string DirArg;
  std::shared_ptr<ui::Store> Store;
  std::shared_ptr<ui::Logs> Logs;
  Values Running;
  ui::Locked Locked;
  Clock::time_point Started;  // zero: the time New runs
  std::function<ui::Status()> Status;
  // The same for pages that show the accessories' names and counts only:
  // each Device holds its Name alone. Unset: Status serves.
  std::function<ui::Status()> Summary;
  std::function<helper::Snapshot()> Helper;
  // (token, time) → (button number, pressed)
  std::function<std::pair<int, bool>(const std::string&, Clock::time_point)> CallHook;
  std::function<platform::Result<void>(int)> Cancel;
  std::shared_ptr<ui::PairCodes> PairCodes;
  std::function<platform::Result<CodeAndQR>()> MatterCode;
  std::function<platform::Result<void>()> OpenMatterPairing;
  std::function<platform::Result<CodeAndQR>()> BridgeCode;
  std::function<std::vector<CameraCode>()> CameraCodes;
  // Empty when the helper can't restart itself.
  std::function<platform::Result<void>()> Restart;
  std::function<platform::Result<void>(const std::string&)> RestartDriver;
  std::function<ui::Discovery()> Discovered;
  std::function<void()> Scan;
  std::vector<std::shared_ptr<const ConfigFile>> Files;
  std::function<std::vector<Account>()> Accounts;
  std::vector<Integration> Integrations;
  std::shared_ptr<ui::CameraSettings> CameraSettings;
  // (maker, model) → the settings page's path, or empty.
  std::function<std::string(const std::string&, const std::string&)> SettingsPage;
  std::shared_ptr<DeviceSettings> Devices;
  std::function<UpdateInfo()> Update;
  std::function<UpdateInfo()> CheckUpdate;
  std::function<platform::Result<void>()> StartUpdate;
  std::shared_ptr<PushDevices> Push;
  std::function<Clock::time_point()> Now;  // empty: clock's wall time
  std::function<void(std::string_view line)> Logf;  // empty: discarded; the line is formatted
  // Measures the waits of a restart and the history sampler's ticks, and
  // gives Now its default; null: platform::SystemClock().
  platform::Clock* clock = nullptr;
  // Route registrars of code outside this package, run in order once the
  // built-in routes are in.
  std::vector<RouteAdder> Pages;
};

}  // namespace brivanta::ui
