#pragma once
// The catalogue: every maker of the program, one line each. The built-in
// makers, which the bridge start-up builds itself, come in the start-up's
// order; the table-driven makers register into the driver table in
// ascending order of name. Everything that once listed maker names by hand
// (the subcommands, the bridge start, the add cards and their statuses, the
// remove page, discovery's linked devices, the start-up's temp-file cleaner)
// walks these lists instead.
//
// Adding a maker: one folder under internal/drivers/ and one line here (see
// docs/drivers.md).
//
// Thread-safety: registerDrivers and the first programBuiltins call run while
// the program starts, before any task; afterwards both lists are only read.
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/builtin.h"

namespace brivanta {

// The built-in makers with the program's glue, in the start-up's order.
[[nodiscard]] std::vector<driver::builtinMaker> builtinMakers();

// builtinMakers() with each maker that shares a name with one of
// replacements replaced by it, keeping the start-up's order (tests give
// makers built over fakes).
[[nodiscard]] std::vector<driver::builtinMaker> builtinsWith(std::vector<driver::builtinMaker> replacements);

// The program's built-in makers.
[[nodiscard]] const std::vector<driver::builtinMaker>& programBuiltins();

// The built-in maker named name, or null.
[[nodiscard]] const driver::builtinMaker* findBuiltin(const std::vector<driver::builtinMaker>& list,
                                                      std::string_view name);

// The built-in makers' names in the order users know them (NamePlace), with
// their vendors and whether a bridge carries their devices.
[[nodiscard]] std::vector<driver::builtinName> builtinNamesOf(const std::vector<driver::builtinMaker>& builtins);

// Makes the built-in makers' lists in accounts.json built-in lists
// (accounts::AddBuiltinList), in the file's order (ListPlace).
void addAccountLists(const std::vector<driver::builtinMaker>& builtins);

// Registers the built-in makers' names (driver::registerBuiltins) and their
// account lists, hands their address prefixes and service types to
// discovery, then registers every table-driven maker's row, in ascending
// order of Name. Runs once, before the command line is handled and before any
// task starts.
void registerDrivers();

// The files of the bridge folder that the makers write whole: every built-in
// maker's and every registered row's Files.
[[nodiscard]] std::vector<std::string> makerFiles(const std::vector<driver::builtinMaker>& builtins = programBuiltins(),
                                                  const driver::driverTables& t = driver::programDrivers());

}  // namespace brivanta
