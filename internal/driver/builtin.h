#pragma once
// The makers the bridge start-up builds itself. They predate the driver
// table and are not rows of it, but each fills the same driver row (start,
// card, saved entries, discovery, subcommand, files) and the program keeps
// them in a list of their own, in the start-up's order (the catalogue).
//
// Their identity (the names, the vendor names their bridged devices show on
// the Matter side, and whether a bridge carries their devices) comes from
// the makers themselves: the catalogue registers it once at start
// (registerBuiltins), before any driverTables is made. A new driverTables
// starts from it: the bridged names open KnownDrivers in the registered
// order (the child-bridge file's error lists them so), their vendors seed
// Vendors, and every name registered is reserved.
//
// Thread-safety: registerBuiltins runs while the program starts, before any
// task; builtinNames is only read afterwards. A builtinMaker is filled while
// the program starts and only read afterwards.
#include <functional>
#include <map>
#include <memory>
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
  std::string Name;
  std::string Vendor;  // empty: none
  bool Bridged;        // its accessories go on a bridge, so bridges.json and matter.json may name it
};

// Sets the built-in makers' names, in the order users know them (see
// builtinMaker::NamePlace). Later driverTables start from them.
void registerBuiltins(std::vector<builtinName> names);
// The names registerBuiltins set (none before it runs).
[[nodiscard]] const std::vector<builtinName>& builtinNames();

// One add step of a card: (context, step number, posted values, values kept
// from earlier steps) → what to show next.
using addStep = std::function<platform::Result<ui::Result>(const platform::Context&, int, const ui::FormValues&,
                                                           std::map<std::string, std::string>&)>;
// An add step bound to the bridge folder it is given.
using stepMaker = std::function<addStep(const std::string& bridgeDir)>;

// One input of an add step, for the cards' own field lists.
[[nodiscard]] ui::AddField cardField(std::string name, std::string label, std::string type, std::string help = "");

// Makes a sign-in card whose sign-in can only fail for want of a setting
// (why) say so before it asks for anything: why, without the maker's log
// prefix ("acme: ") and as a sentence, ends About; the card has no fields,
// and its Submit gives why.
void settingsMissing(ui::Integration& in, const platform::Error& why, std::string_view prefix);

// One field of a settings file's form: key, label, kind ("text", "secret",
// "duration", "number", "int", "bool", "lines") and help.
[[nodiscard]] ui::Field formField(std::string key, std::string label, std::string kind, std::string help = "");

// The device pages' "Show in Home" switch (key "show", on unless the saved
// device is hidden): a device turned off leaves Home at the next restart.
[[nodiscard]] ui::Field showInHome();

// The card glue makes whole, or only its id and name while the glue is
// missing.
[[nodiscard]] ui::Integration gluedCard(const cardMaker& make, const std::string& bridgeDir, std::string id,
                                        std::string name);

// A built-in maker: its records as a driver row, and where it stands in the
// lists users already know, which predate the table's brand order.
struct builtinMaker {
  driver Row;
  // Its name's position among the built-in makers' names, the order the
  // child-bridge file's error and the Matter bridge know them in, which
  // predates the start-up's order; whether a bridge carries its devices
  // (bridges.json and matter.json may name it). Its vendor on the Matter
  // side is Row.Brand.
  int NamePlace = -1;
  bool Bridged = true;
  // Its first card's position among the add page's built-in cards (the
  // program's own cards have positions there too); Row.MoreCards take the
  // positions after it. -1: no card.
  int CardPlace = -1;
  // What the card whose ID is Name gets when it brings none of its own: its
  // icon, and its status line bound to a bridge folder.
  std::string Icon;
  std::function<std::function<std::string()>(const std::string& bridgeDir)> Status;
  // Its saved entries' position among the remove page's built-in lists, and
  // how one of them (by position in its list) leaves a record. -1: none.
  int SavedPlace = -1;
  std::function<void(accounts::Accounts&, long index)> Drop;
  // Its list in accounts.json, under its name: how an element is read and
  // written (accounts::RecordOf), and the list's position among the built-in
  // lists in the file. -1: no list.
  accounts::recordCheck ListRecord;
  int ListPlace = -1;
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
  // The camera page's settings provider over the camera servers the bridge
  // serves (every maker's, in camera order), for those of its own; null when
  // none of them is its own. Empty: its cameras have no settings page.
  std::function<std::shared_ptr<ui::CameraSettings>(const std::vector<camServer>&)> CameraSettings;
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
  // Its commands of two words, if any (with Words, Row.Run stays empty: the
  // name alone is no command), and its part of "bridge pin" (its flags' Pin,
  // PinMore).
  twoWordCommands Commands;
};

// Gives m its list in accounts.json: records of type T under its name, at
// position place among the built-in lists, whose saved entries leave the
// record by their position in the list (Drop).
template <typename T>
void setList(builtinMaker& m, int place) {
  m.ListRecord = accounts::RecordOf<T>();
  m.ListPlace = place;
  m.Drop = [name = m.Row.Name](accounts::Accounts& a, long index) { accounts::DropDriverEntry(a, name, index); };
}

// Gives m the device pages d at position place on the device list.
void setPages(builtinMaker& m, driverDevices d, int place);

// The network interface the program picked at start, which cards that look
// for devices on the home network browse on (empty: any). The program sets it
// once while it starts, before any task; afterwards it is only read.
void setBrowseInterface(std::string name);
[[nodiscard]] const std::string& browseInterface();

}  // namespace brivanta::driver
