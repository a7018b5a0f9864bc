#pragma once
// The makers the bridge start-up builds itself. They predate the driver
// table and are not rows of it, but each fills the same driver row (start,
// card, saved entries, discovery, subcommand, files) and the program keeps
// them in a list of their own, in the start-up's order (the catalogue).
//
// builtinNames is their identity: the names, the vendor names their bridged
// devices show on the Matter side, and whether a bridge carries their
// devices. A new driverTables starts from it: the bridged names open
// KnownDrivers in this order (the child-bridge file's error lists them so),
// their vendors seed Vendors, and every name here is reserved.
//
// Thread-safety: builtinNames is constant data; a builtinMaker is filled
// while the program starts and only read afterwards.
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/commands.h"
#include "internal/driver/driver.h"
#include "platform/log.h"

namespace brivanta::ui {
class Router;
class Server;
}  // namespace brivanta::ui

namespace brivanta::driver {

struct builtinName {
  std::string_view Name;
  std::string_view Vendor;  // empty: none
  bool Bridged;             // its accessories go on a bridge, so bridges.json and matter.json may name it
};

[[nodiscard]] std::span<const builtinName> builtinNames();

// One add step of a card: (context, step number, posted values, values kept
// from earlier steps) → what to show next.
using addStep = std::function<platform::Result<ui::Result>(const platform::Context&, int, const ui::FormValues&,
                                                           std::map<std::string, std::string>&)>;
// An add step bound to the bridge folder it is given.
using stepMaker = std::function<addStep(const std::string& bridgeDir)>;
// A card bound to the bridge folder it is given.
using cardMaker = std::function<ui::Integration(const std::string& bridgeDir)>;

// One input of an add step, for the cards' own field lists.
[[nodiscard]] ui::AddField cardField(std::string name, std::string label, std::string type, std::string help = "");

// One field of a settings file's form: key, label, kind ("text", "secret",
// "duration", "number", "int", "bool", "lines") and help.
[[nodiscard]] ui::Field formField(std::string key, std::string label, std::string kind, std::string help = "");

// The card glue makes whole, or only its id and name while the glue is
// missing.
[[nodiscard]] ui::Integration gluedCard(const cardMaker& make, const std::string& bridgeDir, std::string id,
                                        std::string name);

// A built-in maker: its records as a driver row, and where it stands in the
// lists users already know, which predate the table's brand order.
struct builtinMaker {
  driver Row;
  // Its first card's position among the add page's built-in cards (the
  // program's own cards have positions there too); MoreCards take the
  // positions after it. -1: no card.
  int CardPlace = -1;
  std::vector<cardMaker> MoreCards;
  // What the card whose ID is Name gets when it brings none of its own: its
  // icon, and its status line bound to a bridge folder.
  std::string Icon;
  std::function<std::function<std::string()>(const std::string& bridgeDir)> Status;
  // Its saved entries' position among the remove page's built-in lists, and
  // how one of them (by position in its list) leaves a record. -1: none.
  int SavedPlace = -1;
  std::function<void(accounts::Accounts&, long index)> Drop;
  // Its account lines' position among the built-in makers' lines on the
  // accounts list (Row.Accounts gives them). -1: none.
  int AccountPlace = -1;
  // Its device pages, which Row.Devices points at (shared, so the pointer
  // stays good in every copy), and their position among the built-in
  // makers' on the device list; the first with camera settings also takes
  // the camera calls no table row claims. -1: no pages.
  std::shared_ptr<const driverDevices> Pages;
  int DevicePlace = -1;
  // Where its cameras go among the built-in makers' cameras.
  int CameraPlace = 0;
  // The file of the bridge folder that holds the settings of an accessory
  // showing this maker and model, for the dashboard's link (empty: none of
  // its own).
  std::function<std::string(std::string_view maker, std::string_view model)> SettingsFile;
  // The command that saves an account or device of it for the bridge
  // ("<name> add"), and its position among those the -bridge option's help
  // names. -1: none.
  std::string SetUpCommand;
  int SetUpPlace = -1;
  // Its own routes of the web interface (pages, app routes), made once at
  // start over the bridge folder and handed to the web server as one of
  // ui::Config::Pages; empty: none.
  std::function<std::function<void(ui::Router&, ui::Server&)>(const std::string& bridgeDir,
                                                              const platform::LogFunc& logf)>
      WebRoutes;
  // Its commands of two words, if any (Row.Run then stays empty: the name
  // alone is no command).
  twoWordCommands Commands;
};

// The Drop of a built-in maker whose entries are the typed list member.
template <auto member>
void dropAt(accounts::Accounts& a, long index) {
  auto& list = a.*member;
  if (index >= 0 && index < static_cast<long>(list.size())) list.erase(list.begin() + index);
}

// Gives m the device pages d at position place on the device list.
void setPages(builtinMaker& m, driverDevices d, int place);

// The network interface the program picked at start, which cards that look
// for devices on the home network browse on (empty: any). The program sets it
// once while it starts, before any task; afterwards it is only read.
void setBrowseInterface(std::string name);
[[nodiscard]] const std::string& browseInterface();

// The error of a command or step whose part is not built yet: "<what>: this
// part of the helper is not built yet".
[[nodiscard]] platform::Error notBuilt(std::string_view what);

}  // namespace brivanta::driver
