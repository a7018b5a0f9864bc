// The conformance test: every maker the catalogue holds, built in or a row of
// the driver table, keeps the contract every other part of the program relies
// on. The same check runs over broken fake makers, to show it catches each
// fault it looks for.
#include "cmd/brivanta-server/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/brivanta-server/fake_builtins_test.h"
#include "cmd/brivanta-server/bridge_start.h"
#include "cmd/brivanta-server/state.h"
#include "internal/bridge/bridge.h"
#include "pellow/hap/chars.h"
#include "platform/file.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

namespace fs = std::filesystem;

// Every test of the program runs over the catalogue registered, as the
// program registers it before it handles its command line.
class registeredCatalogue : public ::testing::Environment {
 public:
  void SetUp() override { registerDrivers(); }
};
[[maybe_unused]] ::testing::Environment* const kRegisteredCatalogue =
    ::testing::AddGlobalTestEnvironment(new registeredCatalogue);

// Two entries in every built-in list; a table row's list gets two empty
// records, which its Saved must still count one for one.
constexpr const char* kCatalogueAccounts = R"({
  "virtual": [{"id": "v1", "name": "Lamp", "kind": "switch"}, {"id": "v2", "name": "Fan", "kind": "outlet"}],
  "rainbird": [{"serial": "S1", "address": "10.0.0.2", "password": "p", "zones": [1]},
               {"serial": "S2", "address": "10.0.0.3", "password": "p", "zones": [2]}],
  "vesync": [{"email": "a@example.com", "password": "p", "devices": [{}]}, {"email": "b@example.com", "password": "p"}],
  "ring": [{"email": "a@example.com", "items": [{"kind": "camera", "id": "12", "name": "Door", "doorbell": true},
                                               {"kind": "chime", "id": "5", "name": "Hall", "hidden": true}]},
           {"email": "b@example.com"}],
  "flo": [{"email": "a@example.com", "password": "p"},
          {"email": "b@example.com", "password": "p", "devices": [{"mac": "aa:bb:cc:dd:ee:ff"}]}],
  "reolink": [{"address": "10.0.0.7", "password": "p", "name": "Door"}, {"address": "10.0.0.8", "password": "p"}],
  "simplisafe": [{"user_id": 1}, {"user_id": 2}]
})";

// The number of elements in name's list of the record, as the file holds it.
long catalogueListLength(const accounts::Accounts& a, const std::string& name) {
  auto text = accounts::Marshal(a, 0);
  if (!text) return -1;
  const auto doc = nlohmann::json::parse(*text);
  const auto it = doc.find(name);
  return it == doc.end() || !it->is_array() ? 0 : static_cast<long>(it->size());
}

bool catalogueNameOK(std::string_view n) {
  if (n.size() < 2 || n.size() > 24 || n[0] < 'a' || n[0] > 'z') return false;
  for (char c : n) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A maker under test: its row and, for a built-in one, how an entry leaves.
struct maker {
  driver::driver row;
  std::function<void(accounts::Accounts&, long)> drop;  // empty: the row's list in the record's extra keys
};

// Every way the maker breaks the contract, as lines; none when it keeps it.
// stateDir is a fresh state directory whose bridge folder holds kCatalogueAccounts.
std::vector<std::string> faults(const maker& m, const std::string& stateDir) {
  const driver::driver& row = m.row;
  const std::string bridgeDir = stateDir + "/bridge";
  std::vector<std::string> out;
  if (!catalogueNameOK(row.Name)) out.push_back("name " + row.Name + " breaks the name rule");

  auto loaded = accounts::Load(bridgeDir);
  if (!loaded) return {"accounts: " + loaded.error().Text()};
  accounts::Accounts a = *loaded;

  // Device keys start with the name; the page finds each; a save round-trips.
  if (row.Devices && row.Devices->List) {
    for (const ui::DeviceRef& ref : row.Devices->List(bridgeDir, a)) {
      if (!ref.Key.starts_with(row.Name + ":")) out.push_back("key " + ref.Key + " lacks the name");
      if (!row.Devices->Page) continue;
      auto [page, found] = row.Devices->Page(bridgeDir, a, ref.Key);
      if (!found) {
        out.push_back("no page for " + ref.Key);
        continue;
      }
      if (!row.Devices->Save) continue;
      const ui::Object values = page.Values.value_or(ui::Object{});
      if (auto r = row.Devices->Save(bridgeDir, ref.Key, values); !r) {
        out.push_back("saving " + ref.Key + ": " + r.error().Text());
        continue;
      }
      auto again = accounts::Load(bridgeDir);
      auto [after, still] = row.Devices->Page(bridgeDir, again ? *again : a, ref.Key);
      if (!still || after.Values.value_or(ui::Object{}) != values) out.push_back("save of " + ref.Key + " does not round-trip");
    }
  }

  // One saved entry per element, in order; dropping one takes exactly it.
  if (row.Saved) {
    const auto entries = row.Saved(a);
    const long n = catalogueListLength(a, row.Name);
    if (static_cast<long>(entries.size()) != n) {
      out.push_back(fmt::format("{} saved entries for {} elements", entries.size(), n));
    } else if (n >= 2) {
      accounts::Accounts less = a;
      if (m.drop) {
        m.drop(less, 0);
      } else {
        accounts::DropDriverEntry(less, row.Name, 0);
      }
      const auto left = row.Saved(less);
      if (catalogueListLength(less, row.Name) != n - 1 || left.empty() || left[0].Ident != entries[1].Ident) {
        out.push_back("dropping the first entry does not take exactly it");
      }
    }
  }

  // A start that throws costs only this maker, with one line that names it.
  if (row.Start) {
    driver::driver throwing = row;
    throwing.Start = [](driver::driverEnv&) -> driver::driverRun { throw std::runtime_error("boom"); };
    platform::testing::LogLines log;
    driver::driverEnv env;
    env.Logger = log.Func();
    const driver::driverRun got = driver::startDriver(throwing, env);
    if (!got.Accessories.empty() || !got.Cameras.empty() ||
        !log.Has(row.Name + ": couldn't start: boom; its devices aren't in Home until the next start")) {
      out.push_back("a throwing start is not contained");
    }
  }

  // The start-up's cleaner takes the temporaries of its files and keeps them.
  for (const std::string& f : row.Files) {
    const std::string file = bridgeDir + "/" + f, temp = bridgeDir + "/" + driver::tempPrefix(f) + "a1B2c3";
    if (!platform::WriteFileAtomic(file, "{}") || !platform::WriteFileAtomic(temp, "{")) {
      out.push_back("cannot write " + f);
      continue;
    }
    removeStaleTemps(stateDir, [](std::string_view) {});
    if (fs::exists(temp)) out.push_back("the temporary of " + f + " is left");
    if (!fs::exists(file)) out.push_back(f + " itself is gone");
  }
  return out;
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerDrivers();
    fs::create_directories(bridgeDir());
    accounts::Accounts a;
    ASSERT_TRUE(accounts::Unmarshal(kCatalogueAccounts, a));
    for (const auto& row : driver::driverTable()) a.Extra[row.Name] = "[{}, {}]";
    ASSERT_TRUE(accounts::Save(bridgeDir(), a));
    // One light fade, so the fades' pages are checked too.
    ASSERT_TRUE(platform::WriteFileAtomic(bridgeDir() + "/hue.json", R"({
      "hue": {"bridge_ip": "192.168.1.20", "bridge_id": "001788fffe00abcd", "app_key": "k"},
      "lights": [{"name": "Desk", "light_id": "l1"}],
      "fades": [{"name": "Evening", "fade": "1h"}]
    })"));
  }
  std::string bridgeDir() const { return tmp_.path() + "/bridge"; }
  platform::testing::TempDir tmp_{"catalogue"};
};

TEST_F(CatalogueTest, EveryMakerKeepsTheContract) {
  std::vector<maker> all;
  for (const auto& b : programBuiltins()) all.push_back({b.Row, b.Drop});
  for (const auto& row : driver::driverTable()) all.push_back({row, nullptr});
  ASSERT_GE(all.size(), driver::builtinNames().size());
  for (const maker& m : all) {
    SCOPED_TRACE(m.row.Name);
    EXPECT_EQ(faults(m, tmp_.path()), std::vector<std::string>{});
  }
}

TEST_F(CatalogueTest, TheCheckFindsBrokenMakers) {
  static const driver::driverDevices strayKey{
      .List = [](const std::string&, const accounts::Accounts&) { return std::vector<ui::DeviceRef>{{"other:1", "", "", ""}}; },
      .Page = [](const std::string&, const accounts::Accounts&, const std::string&) { return std::pair{ui::DevicePage{}, true}; },
      .Save = nullptr, .CameraRead = nullptr, .CameraWrite = nullptr};
  static const driver::driverDevices noPage{
      .List = [](const std::string&, const accounts::Accounts&) { return std::vector<ui::DeviceRef>{{"fake:1", "", "", ""}}; },
      .Page = [](const std::string&, const accounts::Accounts&, const std::string&) { return std::pair{ui::DevicePage{}, false}; },
      .Save = nullptr, .CameraRead = nullptr, .CameraWrite = nullptr};
  static const driver::driverDevices forgetful{
      .List = [](const std::string&, const accounts::Accounts&) { return std::vector<ui::DeviceRef>{{"fake:1", "", "", ""}}; },
      .Page = [](const std::string&, const accounts::Accounts&, const std::string&) {
        ui::DevicePage p;
        p.Values = ui::Object{{"name", ui::Node::String("Lamp")}};
        return std::pair{p, true};
      },
      .Save = [](const std::string&, const std::string&, const ui::Object&) -> platform::Result<void> {
        return platform::Fail("disk full");
      },
      .CameraRead = nullptr, .CameraWrite = nullptr};
  auto fake = [](std::function<void(driver::driver&)> change) {
    driver::driver d;
    d.Name = "fake";
    d.Brand = "Fake";
    change(d);
    return maker{d, nullptr};
  };
  auto oneEntry = [](const accounts::Accounts&) { return std::vector<driver::savedEntry>{{"x", "X"}}; };
  struct Case {
    const char* name;
    maker m;
    std::string want;
  };
  const Case cases[] = {
      {"name with a capital", fake([](driver::driver& d) { d.Name = "Fake"; }), "name Fake breaks the name rule"},
      {"device key of another name", fake([](driver::driver& d) { d.Devices = &strayKey; }), "key other:1 lacks the name"},
      {"page does not find a listed key", fake([](driver::driver& d) { d.Devices = &noPage; }), "no page for fake:1"},
      {"save fails", fake([](driver::driver& d) { d.Devices = &forgetful; }), "saving fake:1: disk full"},
      {"one saved entry for two elements",
       fake([&](driver::driver& d) {
         d.Name = "virtual";
         d.Saved = oneEntry;
       }),
       "1 saved entries for 2 elements"},
      {"a drop that takes the wrong entry",
       maker{[] {
               driver::driver d = programBuiltins().front().Row;
               return d;
             }(),
             [](accounts::Accounts& a, long) {
               auto list = accounts::DriverList<accounts::RawJSON>(a, "rainbird");
               list->pop_back();
               (void)accounts::SetDriverList<accounts::RawJSON>(a, "rainbird", *list);
             }},
       "dropping the first entry does not take exactly it"},
      {"a file the cleaner does not know", fake([](driver::driver& d) { d.Files = {"fake.json"}; }),
       "the temporary of fake.json is left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = faults(c.m, tmp_.path());
    EXPECT_NE(std::find(got.begin(), got.end(), c.want), got.end()) << fmt::format("{}", fmt::join(got, "; "));
  }
}

TEST(Catalogue, BuiltinMakersMatchTheirReservedNames) {
  const auto& builtins = programBuiltins();
  ASSERT_EQ(builtins.size(), driver::builtinNames().size());
  // The order users know the names in: the child-bridge file's error lists
  // them so, and bridges.json and matter.json may name only the bridged.
  auto flat = [](const std::vector<driver::builtinName>& list) {
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n.Name + "/" + n.Vendor + (n.Bridged ? "" : "/not bridged"));
    return out;
  };
  EXPECT_EQ(flat(driver::builtinNames()),
            (std::vector<std::string>{"rainbird/Rain Bird", "vesync/VeSync", "flo/Moen", "ring/Ring", "hue/Philips Hue",
                                      "doorwatch/Brivanta", "virtual/", "simplisafe/SimpliSafe", "reolink//not bridged"}));
  // Makers built over fakes name themselves the same way.
  EXPECT_EQ(flat(builtinNamesOf(fakeBuiltins{}.makers())), flat(driver::builtinNames()));
  std::vector<std::string> bridged;
  for (const driver::builtinName& n : driver::builtinNames()) {
    SCOPED_TRACE(std::string(n.Name));
    const driver::builtinMaker* m = findBuiltin(builtins, n.Name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Row.Brand, n.Vendor);
    EXPECT_EQ(m->Row.Devices, m->Pages.get()) << "a built-in maker's row points at its own device pages";
    if (n.Bridged) bridged.emplace_back(n.Name);
  }
  const driver::driverTables fresh;
  EXPECT_EQ(std::vector<std::string>(fresh.KnownDrivers.begin(), fresh.KnownDrivers.begin() + bridged.size()), bridged);
  // The start-up's order, which numbers a first start's accessories.
  std::vector<std::string> order;
  for (const auto& m : builtins) order.push_back(m.Row.Name);
  EXPECT_EQ(order, (std::vector<std::string>{"rainbird", "vesync", "flo", "simplisafe", "virtual", "hue", "doorwatch",
                                             "ring", "reolink"}));
}

// In the real start-up, a built-in maker whose start throws is logged and
// left out, and every other maker still starts.
TEST(Catalogue, AThrowingBuiltinStartCostsOnlyThatMaker) {
  for (const driver::builtinName& n : driver::builtinNames()) {
    SCOPED_TRACE(std::string(n.Name));
    platform::testing::TempDir tmp("catalogue-start");
    options o;
    o.dir = tmp.path();
    o.bridgePort = 0;
    std::vector<std::string> started;
    bridgeDeps deps;
    deps.Version = "1.0";
    deps.Advertise = [](const std::vector<tandrel::mdns::Service>&) -> platform::Result<void> { return {}; };
    deps.Builtins = fakeBuiltins{}.makers();
    for (auto& m : deps.Builtins) {
      const std::string name = m.Row.Name;
      m.Row.Start = [&started, name, bad = name == n.Name](driver::driverEnv&) -> driver::driverRun {
        if (bad) throw std::runtime_error("boom");
        started.push_back(name);
        return {};
      };
    }
    driver::driverTables table;
    deps.Table = &table;
    platform::testing::LogLines log;
    errQueue errs{8};
    auto run = startBridgeWith(deps, o, log.Func(), errs);
    ASSERT_TRUE(run) << run.error().Text();
    EXPECT_TRUE(log.Has(std::string(n.Name) + ": couldn't start: boom; its devices aren't in Home until the next start"));
    EXPECT_EQ(started.size(), deps.Builtins.size() - 1);
    (*run)->stop();
  }
}

}  // namespace
}  // namespace brivanta
