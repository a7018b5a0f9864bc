/*
 * Builds the list of built-in makers and, at start, feeds it and the table-driven makers' rows
 * into the driver and accounts registries. The helpers that look up, sort or collect take the list
 * as a parameter, so they work the same on the shared programBuiltins() list and on one made by
 * builtinsWith. Where an order other than the start-up's is needed, they sort pointers to the
 * makers and leave the list itself as it was. registerDrivers ties the steps together and depends
 * on their order: names, account lists, discovery, then rows.
 */
#include "cmd/brivanta-server/catalogue.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "internal/accounts/accounts.h"
#include "internal/doorwatch/builtin.h"
#include "internal/drivers/androidtv/androidtv.h"
#include "internal/drivers/awair/awair.h"
#include "internal/drivers/blink/blink.h"
#include "internal/drivers/bond/bond.h"
#include "internal/drivers/broadlink/broadlink.h"
#include "internal/drivers/daikin/daikin.h"
#include "internal/drivers/deconz/deconz.h"
#include "internal/drivers/denon/denon.h"
#include "internal/drivers/dyson/dyson.h"
#include "internal/drivers/elgato/elgato.h"
#include "internal/drivers/enphase/enphase.h"
#include "internal/drivers/flo/flo.h"
#include "internal/drivers/govee/govee.h"
#include "internal/drivers/harmony/harmony.h"
#include "internal/drivers/hatch/hatch.h"
#include "internal/drivers/hue/glue/builtin.h"
#include "internal/drivers/kasa/glue.h"
#include "internal/drivers/kumo/kumo.h"
#include "internal/drivers/lgwebos/lgwebos.h"
#include "internal/drivers/lifx/lifx.h"
#include "internal/drivers/meross/meross.h"
#include "internal/drivers/midea/midea.h"
#include "internal/drivers/mqtt/mqtt.h"
#include "internal/drivers/nanoleaf/nanoleaf.h"
#include "internal/drivers/nest/nest.h"
#include "internal/drivers/nuki/nuki.h"
#include "internal/drivers/powerview/powerview.h"
#include "internal/drivers/rainbird/rainbird.h"
#include "internal/drivers/ratgdo/ratgdo.h"
#include "internal/drivers/reolink/reolink.h"
#include "internal/drivers/ring/builtin.h"
#include "internal/drivers/roborock/roborock.h"
#include "internal/drivers/roku/roku.h"
#include "internal/drivers/samsungtv/samsungtv.h"
#include "internal/drivers/shelly/shelly.h"
#include "internal/drivers/simplisafe/simplisafe.h"
#include "internal/drivers/sonos/sonos.h"
#include "internal/drivers/tasmota/tasmota.h"
#include "internal/drivers/tuya/tuya.h"
#include "internal/drivers/unifiprotect/unifiprotect.h"
#include "internal/drivers/vesync/vesync.h"
#include "internal/drivers/wemo/wemo.h"
#include "internal/drivers/wiz/wiz.h"
#include "internal/drivers/wled/wled.h"
#include "internal/drivers/xbox/xbox.h"
#include "internal/drivers/yamaha/yamaha.h"
#include "internal/drivers/yeelight/yeelight.h"
#include "internal/virtual/builtin.h"

namespace brivanta {

// Each call builds a fresh list that the caller owns and may change, which builtinsWith relies on;
// programBuiltins() keeps one for the whole program.
std::vector<driver::builtinMaker> builtinMakers() {
  // The start-up's order, which is also the order their devices first get
  // accessory numbers in.
  return {
      drivers::rainbird::Builtin(),
      drivers::vesync::Builtin(),
      drivers::flo::Builtin(),
      drivers::simplisafe::Builtin(),
      virtualdev::Builtin(),
      drivers::hue::glue::Builtin(),
      doorwatch::Builtin(),
      drivers::ring::Builtin(),
      drivers::reolink::Builtin(),
  };
}

// Replaces in place, so a replacement takes over the start-up position of the maker it stands in
// for, wherever it comes in replacements. One whose name matches no built-in maker is dropped
// without a word, and an empty argument gives the plain list.
std::vector<driver::builtinMaker> builtinsWith(std::vector<driver::builtinMaker> replacements) {
  std::vector<driver::builtinMaker> list = builtinMakers();
  for (auto& r : replacements) {
    for (auto& m : list) {
      // The name is the only key. If two replacements share a name, the later one wins, because
      // the maker put in by the first still carries that name.
      if (m.Row.Name == r.Row.Name) m = std::move(r);
    }
  }
  return list;
}

const std::vector<driver::builtinMaker>& programBuiltins() {
  // Built on the first call and kept until the program ends, so references to the list and
  // pointers from findBuiltin into it stay good.
  static const std::vector<driver::builtinMaker> list = builtinMakers();
  return list;
}

// The result points into list, so it is valid only while that list lives and isn't changed; don't
// pass a temporary and keep the pointer. Names must match exactly, case included.
const driver::builtinMaker* findBuiltin(const std::vector<driver::builtinMaker>& list, std::string_view name) {
  for (const auto& m : list) {
    if (m.Row.Name == name) return &m;
  }
  return nullptr;
}

std::vector<driver::builtinName> builtinNamesOf(const std::vector<driver::builtinMaker>& builtins) {
  std::vector<const driver::builtinMaker*> byPlace;
  for (const auto& m : builtins) byPlace.push_back(&m);
  // Makers with the same NamePlace keep their start-up order, as the sort is stable. For example,
  // makers A, B and C with places 2, 0 and 2 come out as B, A, C.
  std::stable_sort(byPlace.begin(), byPlace.end(),
                   [](const driver::builtinMaker* a, const driver::builtinMaker* b) { return a->NamePlace < b->NamePlace; });
  std::vector<driver::builtinName> names;
  for (const auto* m : byPlace) names.push_back({m->Row.Name, m->Row.Brand, m->Bridged});
  return names;
}

void addAccountLists(const std::vector<driver::builtinMaker>& builtins) {
  std::vector<const driver::builtinMaker*> byPlace;
  for (const auto& m : builtins) {
    // A maker takes part only if it has a ListRecord and a ListPlace of zero or more; a negative
    // place keeps it out even when ListRecord is set.
    if (m.ListRecord && m.ListPlace >= 0) byPlace.push_back(&m);
  }
  std::stable_sort(byPlace.begin(), byPlace.end(),
                   [](const driver::builtinMaker* a, const driver::builtinMaker* b) { return a->ListPlace < b->ListPlace; });
  // Lists are added one at a time in sorted order, so places 1, -1 and 0 lead to two calls: the
  // third maker's, then the first's.
  for (const auto* m : byPlace) accounts::AddBuiltinList(m->Row.Name, m->ListRecord);
}

void registerDrivers() {
  static std::once_flag once;
  // Later calls return without registering anything twice, and a call made meanwhile from another
  // thread waits until the first is done. If a step throws, the flag stays unset and the next call
  // starts again from the top.
  std::call_once(once, [] {
    // The built-in names and account lists first: the tables start from
    // them, a row may not take one, and accounts.json is read with them.
    driver::registerBuiltins(builtinNamesOf(programBuiltins()));
    addAccountLists(programBuiltins());
    // The built-in makers' address prefixes and service types go to
    // discovery before any row's: the first to claim one keeps it.
    for (const auto& m : programBuiltins()) driver::addDiscovery(driver::programDrivers(), m.Row);
    // One line per maker, in ascending order of its Name.
    driver::registerDriver(drivers::androidtv::Row());
    driver::registerDriver(drivers::awair::Row());
    driver::registerDriver(drivers::blink::Row());
    driver::registerDriver(drivers::bond::Row());
    driver::registerDriver(drivers::broadlink::Row());
    driver::registerDriver(drivers::daikin::Row());
    driver::registerDriver(drivers::deconz::Row());
    driver::registerDriver(drivers::denon::Row());
    driver::registerDriver(drivers::dyson::Row());
    driver::registerDriver(drivers::elgato::Row());
    driver::registerDriver(drivers::enphase::Row());
    // Flo has no line before this one because it is a built-in maker, as are Hue, Rain Bird,
    // Reolink, Ring, SimpliSafe and VeSync; a maker belongs either here or in builtinMakers().
    driver::registerDriver(drivers::govee::Row());
    driver::registerDriver(drivers::harmony::Row());
    driver::registerDriver(drivers::hatch::Row());
    driver::registerDriver(drivers::kasa::Row());
    driver::registerDriver(drivers::kumo::Row());
    driver::registerDriver(drivers::lgwebos::Row());
    driver::registerDriver(drivers::lifx::Row());
    driver::registerDriver(drivers::meross::Row());
    driver::registerDriver(drivers::midea::Row());
    driver::registerDriver(drivers::mqtt::Row());
    driver::registerDriver(drivers::nanoleaf::Row());
    driver::registerDriver(drivers::nest::Row());
    driver::registerDriver(drivers::nuki::Row());
    driver::registerDriver(drivers::powerview::Row());
    driver::registerDriver(drivers::ratgdo::Row());
    driver::registerDriver(drivers::roborock::Row());
    driver::registerDriver(drivers::roku::Row());
    driver::registerDriver(drivers::samsungtv::Row());
    driver::registerDriver(drivers::shelly::Row());
    driver::registerDriver(drivers::sonos::Row());
    driver::registerDriver(drivers::tasmota::Row());
    driver::registerDriver(drivers::tuya::Row());
    driver::registerDriver(drivers::unifiprotect::Row());
    driver::registerDriver(drivers::wemo::Row());
    driver::registerDriver(drivers::wiz::Row());
    driver::registerDriver(drivers::wled::Row());
    driver::registerDriver(drivers::xbox::Row());
    driver::registerDriver(drivers::yamaha::Row());
    driver::registerDriver(drivers::yeelight::Row());
  });
}

// Gives the built-in makers' files first, then the rows' in table order. Names are copied as they
// stand, without sorting or removing duplicates, and a maker with no Files adds nothing.
std::vector<std::string> makerFiles(const std::vector<driver::builtinMaker>& builtins, const driver::driverTables& t) {
  std::vector<std::string> files;
  for (const auto& m : builtins) files.insert(files.end(), m.Row.Files.begin(), m.Row.Files.end());
  for (const auto& row : t.rows) files.insert(files.end(), row.Files.begin(), row.Files.end());
  return files;
}

}  // namespace brivanta
