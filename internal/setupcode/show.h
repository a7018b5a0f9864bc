#pragma once
// brivanta-server -pin: the setup code, the QR-code text and the QR code drawn
// in the terminal, and, with -open on a desktop, a small pairing page opened
// in the browser.
//
// Thread-safety: hasDesktop and openFile are replaceable for tests; replace
// them before any task runs.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/setupcode/setup.h"
#include "platform/error.h"

namespace brivanta::setupcode {

// True unless SSH_CONNECTION or SSH_TTY is set: a remote shell has no desktop.
extern std::function<bool()> hasDesktop;
// Opens a file in the desktop's default program, without waiting for it.
extern std::function<platform::Result<void>(const std::string& path)> openFile;

[[nodiscard]] platform::Result<void> showSetup(std::FILE* out, const Setup& s, const std::string& name,
                                               std::size_t fabrics, const std::string& dir, bool open);
// Writes s to out and flushes it; "write: " and the system's reason on failure.
// What a command prints holds what devices and clouds said (names, models,
// error texts): control characters other than line ends and tabs are
// escaped (platform::Printable), so none acts on the terminal.
[[nodiscard]] platform::Result<void> writeAll(std::FILE* out, std::string_view s);
// The same with s as it is: the QR code's drawing, whose colour escapes are
// the program's own.
[[nodiscard]] platform::Result<void> writeRaw(std::FILE* out, std::string_view s);
// Whether the terminal drawing may use colour escapes on out.
[[nodiscard]] bool ansi(std::FILE* out);
// Starts a command and lets it go.
[[nodiscard]] platform::Result<void> startDetached(const std::vector<std::string>& argv);
// Writes the pairing page with the QR code as an image, owner-only.
[[nodiscard]] platform::Result<void> writePage(const std::string& path, const std::string& name,
                                               const std::string& manual, const std::string& qrText);
// Checks the pairing page's template; the program refuses to start without it.
[[nodiscard]] platform::Result<void> checkPairTemplate();

}  // namespace brivanta::setupcode
