#include "platform/term_echo.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// What the signal handler needs to put the terminal back; written before the
// handlers are installed and read only by them.
int g_fd = -1;
termios g_saved{};
struct sigaction g_old[3];
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

void Restore(int sig) {
  ::tcsetattr(g_fd, TCSANOW, &g_saved);
  // The signal's own handling follows, with the terminal as it was.
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] == sig) ::sigaction(sig, &g_old[i], nullptr);
  }
  ::raise(sig);
}

}  // namespace

NoEcho::NoEcho(int fd) {
  termios t{};
  if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) return;
  g_fd = fd;
  g_saved = t;
  struct sigaction sa{};
  sa.sa_handler = &Restore;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &g_old[i]);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  t.c_lflag |= ECHONL;  // the line end still shows, so the next output starts on a line of its own
  active_ = ::tcsetattr(fd, TCSANOW, &t) == 0;
  if (!active_) {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &g_old[i], nullptr);
  }
}

NoEcho::~NoEcho() {
  if (!active_) return;
  ::tcsetattr(g_fd, TCSANOW, &g_saved);
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &g_old[i], nullptr);
}

}  // namespace platform
