#pragma once
// The commands of other parts of the program that the subcommand dispatcher
// runs: discovery, Ring's commands (the other makers' are in their rows), the
// web page's ui and demo commands, the HomeKit pairing codes and the Rain Bird commands. Each takes
// the arguments after its own word(s); its error ends the process.
//
// FIXME: most of these are placeholders that say the part is not built yet;
// each part replaces its own with the real command.
//
// Thread-safety: run on the main task before anything else starts.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta {

using Args = std::vector<std::string>;

// Listens 6 s on the interface and prints what it found (table or JSON).
[[nodiscard]] platform::Result<void> runDiscover(std::FILE* out, const std::string& dir, const std::string& iface,
                                                 bool json);

[[nodiscard]] platform::Result<void> runRing(const Args& args, std::FILE* in, std::FILE* out);
// "ui code" and "ui reset".
[[nodiscard]] platform::Result<void> runUI(const Args& args, std::FILE* out);
// Writes the demo site.
[[nodiscard]] platform::Result<void> runDemo(const Args& args, std::FILE* out);

// The HomeKit bridge's setup code and QR code, or one camera's.
[[nodiscard]] platform::Result<void> bridgePin(std::FILE* out, const std::string& bridgeDir);
[[nodiscard]] platform::Result<void> cameraPin(std::FILE* out, const std::string& bridgeDir, const std::string& camera);

// A Rain Bird controller reached at an address with its password, over the
// scheme given ("http", "https", or empty: HTTPS, then HTTP).
struct rainbirdClient {
  std::string address;
  std::string password;
  std::string scheme;
};
// What probe learnt of a controller.
struct rainbirdInfo {
  std::string serial;
  std::vector<int> zones;
};

// The zones of -zones ("1,3"): 1 to 32, sorted, each once; empty: none.
[[nodiscard]] platform::Result<std::vector<int>> parseZones(std::string_view text);
// Reads and prints a controller.
[[nodiscard]] platform::Result<rainbirdInfo> probe(std::FILE* out, rainbirdClient& client);
// Saves a probed controller in the accounts file, showing the given zones.
[[nodiscard]] platform::Result<void> addRainBird(std::FILE* out, const std::string& bridgeDir, rainbirdClient& client,
                                                 const std::string& name, const rainbirdInfo& info,
                                                 const std::vector<int>& show);
// Trusts a saved controller's current certificate.
[[nodiscard]] platform::Result<void> repin(std::FILE* out, const std::string& bridgeDir, const std::string& serial);

// The error of a command whose part is not built yet.
[[nodiscard]] platform::Error notBuilt(std::string_view what);

}  // namespace brivanta
