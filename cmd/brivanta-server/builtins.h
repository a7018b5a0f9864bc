#pragma once
// The built-in makers whose glue still lives in the program (virtual
// devices, door reminders, Hue fades and lights, Ring), each as the driver
// row its package will own. What a row's glue leaves empty it leaves out, so
// tests build the same rows around fakes.
//
// Thread-safety: as internal/driver/builtin.h.
#include <functional>
#include <string>
#include <vector>

#include "internal/driver/builtin.h"

namespace brivanta {

using startFunc = std::function<driver::driverRun(driver::driverEnv&)>;

struct virtualGlue {
  driver::cardMaker Card;        // "virtual": make one
  driver::cardMaker ManageCard;  // "virtual-manage": change one
  startFunc Start;
};
[[nodiscard]] driver::builtinMaker virtualBuiltin(virtualGlue g);

struct doorwatchGlue {
  startFunc Start;
};
[[nodiscard]] driver::builtinMaker doorwatchBuiltin(doorwatchGlue g);

// The Hue fade card's form, add step and status line, and the start.
struct hueGlue {
  std::function<std::function<std::vector<ui::AddField>()>(const std::string& bridgeDir)> FadeForm;
  driver::stepMaker Fade;
  std::function<std::function<std::string()>(const std::string& bridgeDir)> FadeStatus;
  startFunc Start;
};
[[nodiscard]] driver::builtinMaker hueBuiltin(hueGlue g);

struct ringGlue {
  // The sign-in step; it asks for the code field next.
  std::function<driver::addStep(const std::string& bridgeDir, const ui::AddField& code)> SignIn;
  startFunc Start;
};
[[nodiscard]] driver::builtinMaker ringBuiltin(ringGlue g);

// The glue the program has for them.
[[nodiscard]] virtualGlue programVirtual();
[[nodiscard]] doorwatchGlue programDoorwatch();
[[nodiscard]] hueGlue programHue();
[[nodiscard]] ringGlue programRing();

}  // namespace brivanta
