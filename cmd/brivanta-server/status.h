#pragma once
// The add-a-device cards' status lines as the program names them: the
// helpers of internal/driver/status.h, and the status line of a built-in
// maker's card.
//
// Thread-safety: the functions made here may be called from any task.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/brivanta-server/catalogue.h"
#include "internal/driver/status.h"

namespace brivanta {

using driver::accountStatus;
using driver::countFunc;
using driver::listCount;
using driver::plural;
using driver::savedShown;
using driver::savedStatus;
using driver::tallyFunc;

// The status function of the built-in maker whose name is cardID, bound to
// the bridge folder; empty for any other card.
[[nodiscard]] std::function<std::string()> builtinCardStatus(
    std::string_view cardID, const std::string& bridgeDir,
    const std::vector<driver::builtinMaker>& builtins = programBuiltins());

}  // namespace brivanta
