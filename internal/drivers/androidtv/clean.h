#pragma once
// Reading an Android TV's answers for the app clean-up: the package lists of
// "pm list packages", the home activity of "cmd package resolve-activity",
// the components of "cmd package query-services", and the packages that must
// never be turned off. What a TV answers is only trusted once it matches the
// package or component shape, so nothing else ever reaches a command.
//
// Thread-safety: the functions keep no state.
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brivanta::drivers::androidtv {

// The stock home screens, in the order they are tried.
inline constexpr std::array<std::string_view, 2> Launchers = {"com.google.android.tvlauncher",
                                                              "com.google.android.apps.tv.launcherx"};

// A package name: a letter, letters, digits and "_", then at least one "."
// and a part of letters, digits and "_" ("android" alone is none).
[[nodiscard]] bool isPackage(std::string_view s);
// A component: a package, "/" and a class of letters, digits, "_", "." and
// "$".
[[nodiscard]] bool isComponent(std::string_view s);

// The package names of "pm list packages" (with or without -f): each line
// that begins with "package:", the part after its last "=".
[[nodiscard]] std::set<std::string> Packages(std::string_view output);
// The last line of a resolve-activity answer when it is a component.
[[nodiscard]] std::string HomeComponent(std::string_view output);
// HomeComponent's package.
[[nodiscard]] std::string HomePackage(std::string_view output);
// The lines that are components of pkg, in order, each once.
[[nodiscard]] std::vector<std::string> Components(std::string_view output, std::string_view pkg);
// Whether pkg must never be turned off: the system, its settings, the
// Play services, the makers' firmware and the stock home screens.
[[nodiscard]] bool Protected(std::string_view pkg);

}  // namespace brivanta::drivers::androidtv
