#pragma once
// Terminal helpers.
//
// Thread-safety: the functions keep no state.
namespace platform {

// True when fd is open on a character device (a console or terminal).
[[nodiscard]] bool IsTerminal(int fd);

// Makes the terminal on fd accept colour escapes; true when it does. Linux
// terminals always do, so this is IsTerminal.
[[nodiscard]] bool EnableANSI(int fd);

}  // namespace platform
