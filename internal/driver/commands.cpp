#include "internal/driver/commands.h"

#include <unistd.h>

#include "platform/term_echo.h"

namespace brivanta::driver {

platform::Result<std::string> readSecretLine(std::FILE* in, std::FILE* out, std::string_view prompt) {
  std::fwrite(prompt.data(), 1, prompt.size(), out);
  std::fflush(out);
  std::string line;
  bool got = false;
  {
    // On a terminal the secret is not shown as it is typed.
    platform::NoEcho quiet(::fileno(in));
    for (int c; (c = std::fgetc(in)) != EOF;) {
      got = true;
      line.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
  }
  if (!got) return platform::Fail("no password given");
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

platform::Result<std::string> readPassword(std::FILE* in, std::FILE* out, std::string_view prompt) {
  auto line = readSecretLine(in, out, prompt);
  if (!line) return line;
  if (line->empty()) return platform::Fail("no password given");
  return line;
}

}  // namespace brivanta::driver
