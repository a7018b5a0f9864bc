#pragma once
// A small bridge for the accessory server's tests: the bridge itself (AID 1),
// a switch (AID 2) whose writes press the button of a programmable switch
// (AID 3), with a read-only name, a timed-write characteristic, one that
// answers writes with a value and one whose device is busy; and an accessory
// that does not answer (AID 4).
#include <functional>
#include <memory>
#include <string>

#include "pellow/hap/chars.h"
#include "pellow/hap/db.h"

namespace pellow::hap::testing {

inline Info Named(std::string name, std::function<void()> identify = nullptr) {
  Info i;
  i.Name = std::move(name);
  i.Identify = std::move(identify);
  return i;
}

struct Bridge {
  AccessoryList accs;
  CharPtr on, name, timed, response, busy, press, downOn, downName;
  ServicePtr button;
  int identified = 0;

  Bridge() {
    auto bridge = std::make_shared<Accessory>(1);
    bridge->Services = {NewInfo(Named("Bridge", [this] { ++identified; })), NewProtocolInfo()};

    auto sw = std::make_shared<Accessory>(2);
    auto svc = std::make_shared<Service>();
    svc->Type = "49";
    svc->Primary = true;
    on = On();
    name = Name("Switch");
    timed = OperatingModeIndicator();
    response = TransitionControl();
    response->OnWriteValue = [](const Value&) -> platform::Result<Input> {
      return Input(std::vector<std::uint8_t>{1, 2, 3, 4});
    };
    busy = Mute();
    busy->OnWrite = [](const Value&) -> platform::Result<void> {
      return platform::Fail(platform::Wrap(Status{kBusy}, "device"));
    };
    svc->Chars = {on, name, timed, response, busy};
    sw->Services = {NewInfo(Named("Switch")), svc};

    auto buttons = Buttons({"Button"}, {});
    auto pb = std::make_shared<Accessory>(3);
    button = buttons->Buttons[0];
    press = button->Char("73");
    pb->Services = {NewInfo(Named("Button")), buttons->Label, button};
    on->OnWrite = [this](const Value&) -> platform::Result<void> {
      Press(*button, 0);
      return {};
    };

    auto down = std::make_shared<Accessory>(4);
    auto downSvc = std::make_shared<Service>();
    downSvc->Type = "49";
    downOn = On();
    downSvc->Chars = {downOn};
    down->Services = {NewInfo(Named("Down")), downSvc};
    downName = down->Services[0]->Char("23");
    down->SetReachable(false);

    accs = {bridge, sw, pb, down};
    for (auto& a : accs) a->Number();
  }

  // "aid.iid" of a characteristic of accessory aid.
  static std::string ID(std::uint64_t aid, const CharPtr& c) { return std::to_string(aid) + "." + std::to_string(c->IID); }
};

}  // namespace pellow::hap::testing
