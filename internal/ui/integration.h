#pragma once
// The records the add-a-device pages and the device pages share with every
// maker's glue: one card and its step-by-step flow (Integration), the inputs
// of a step, what a step gives back, and the lines of the linked-accounts
// and device lists.
//
// Thread-safety: plain values; the functions a card carries are called from
// the web server's request tasks and must be safe to call from any task.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::ui {

struct Option {
  std::string Value;
  std::string Label;
  bool Checked = false;
};

struct AddField {
  std::string Name;
  std::string Label;
  std::string Help;
  std::string Type;  // "text", "password", "select", "checks", ...
  std::vector<Option> Options;
  std::string Value;
  bool Optional = false;
};

// A preset entry point of a card.
struct Start {
  std::string Label;
  std::string Field;
  std::string Value;
};

// What one step gives back.
struct Result {
  std::string Prompt;
  // A list, even an empty one, asks for another step; none ends the flow.
  std::optional<std::vector<AddField>> Fields;
  std::string QR;
  std::string Link;
  std::string LinkLabel;
  std::vector<std::string> Found;
  std::string Note;
  std::vector<std::string> Pair;
  std::string Headline;
  bool Restart = false;
};

// The posted values of a step: every value of each input name, in order.
using FormValues = std::map<std::string, std::vector<std::string>>;

struct Integration {
  std::string ID;
  std::string Name;
  std::string About;
  std::vector<std::string> Steps;
  std::string Kind;  // "" or "setup"
  std::string Action;
  std::string Card;
  std::string Icon;
  bool Manage = false;
  bool Removes = false;
  bool Local = false;
  std::vector<Start> Starts;
  std::function<bool()> Shown;  // absent: listed
  std::vector<std::string> Drivers;
  std::vector<AddField> Fields;
  std::function<std::vector<AddField>()> Form;
  // (context, step number, posted values, values kept from earlier steps)
  std::function<platform::Result<ui::Result>(const platform::Context&, int, const FormValues&,
                                             std::map<std::string, std::string>&)>
      Submit;
  std::function<std::string()> Status;  // absent: no line
};

// One line of the linked-accounts list.
struct Account {
  std::string Kind;
  std::string Name;
  std::string Detail;
};

// One device of the device settings list; a driver's Key begins with the
// driver's name and ":".
struct DeviceRef {
  std::string Key;
  std::string Name;
  std::string Maker;
  std::string Model;
};

// A label and a value on a device page.
struct Fact {
  std::string Label;
  std::string Value;
};

// One device's settings page (the fields the device pages will fill in).
struct DevicePage {
  std::string Name;
  std::string Maker;
  std::string What;
  std::vector<Fact> Facts;
};

// One setting of a camera's own settings page.
struct CameraSetting {
  std::string Key;
  std::string Group;
  std::string Label;
  std::string Help;
  std::string Kind;
  double Min = 0;
  double Max = 0;
  std::vector<Option> Choices;
  std::string Value;
};

}  // namespace brivanta::ui
