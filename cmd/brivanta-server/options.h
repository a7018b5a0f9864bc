#pragma once
// The command line: the option record, its parser and its checks, and the
// small start-up helpers around them (interface choice, the unique ID from the
// hardware address, the crash log, the ntfy and push clients, the command
// lines the start-up hints show).
//
// Thread-safety: options is a plain value; lanInterface is written once at
// start, before any task reads it.
// Errors: the texts of the checks ("bad port", "-open needs -pin", ...).
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/helper/counts.h"
#include "internal/helper/outlets.h"
#include "internal/ui/command.h"
#include "platform/error.h"
#include "tandrel/mdns/service.h"

namespace brivanta {

// The push service alerts' messages go to unless -push says otherwise.
inline constexpr const char* kDefaultPushURL = "https://push.brivanta.app";
// Where the daily update check looks.
inline constexpr const char* kUpdateHost = "brivanta.app";

struct options {
  std::string dir;
  std::string name;
  std::string iface;
  std::string tz;
  std::uint64_t port = 0;
  std::uint64_t bridgePort = 0;
  bool bridge = false;
  bool discover = false;
  std::int64_t cameraPicture = 0;
  helper::Counts counts;
  std::string apiAddr;
  std::string apiTokenFile;
  std::string ntfyURL;
  std::string ntfyTokenFile;
  std::string pushURL;
  bool pin = false;
  bool open = false;
  bool reset = false;
  bool verbose = false;
  bool traced = false;
  bool checkUpdates = false;
  std::int64_t historyHours = 0;
  std::string uiAddr;
  std::vector<tandrel::mdns::Service> webServices;  // the web page's record, advertised beside Matter
  std::string group;
  std::string ntfyToken;
  std::map<std::string, bool> set;
  // The program as the user runs it (commandName), for the hints it prints.
  std::string command = "brivanta-server";
};

// No options and no error after -version (the version was written). A help
// request gives platform::ErrHelp after the usage was written: the options,
// then the commands that run instead of the server.
[[nodiscard]] platform::Result<std::optional<options>> parse(const std::vector<std::string>& args, std::FILE* out);
[[nodiscard]] platform::Result<void> check(const options& o);
[[nodiscard]] bool goodPushURL(const std::string& s);

// A network interface as the start-up sees it.
struct Interface {
  std::string name;
  int index = 0;
  std::vector<std::uint8_t> hardwareAddr;
};

// The interface chosen at start; device finders read it.
extern std::optional<Interface> lanInterface;

[[nodiscard]] platform::Result<Interface> pickInterface(const std::string& name);
[[nodiscard]] std::string macID(const std::optional<Interface>& ifi);
[[nodiscard]] platform::Result<void> crashLog(const std::string& dir);
[[nodiscard]] bool enableANSI(std::FILE* f);
[[nodiscard]] platform::Result<std::optional<helper::Push>> newPush(const options& o);
[[nodiscard]] platform::Result<std::optional<helper::Ntfy>> newNtfy(const options& o);

// The program as the user can run it again: argv0 as it was started (a path
// such as ./scripts/run or /usr/local/bin/brivanta-server, or the name the
// shell found on the PATH), quoted for a shell; "brivanta-server" when empty.
[[nodiscard]] std::string commandName(std::string_view argv0);
// The command line a hint shows for args ("-pin", "ui code"): o.command,
// args and -dir when o.dir is not the default (ui::commandLine), so that
// typed as shown it reads this state directory.
[[nodiscard]] std::string commandLine(const options& o, std::string_view args);

using ui::needStateDir;

}  // namespace brivanta
