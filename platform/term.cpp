#include "platform/term.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool IsTerminal(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

bool EnableANSI(int fd) { return IsTerminal(fd) && ::isatty(fd) == 1; }

}  // namespace platform
