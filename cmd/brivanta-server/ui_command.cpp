// The web page's ui command: "ui code" prints the one-time setup code, "ui
// reset" clears the password and signs every browser out.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "cmd/brivanta-server/commands.h"
#include "cmd/brivanta-server/options.h"
#include "internal/ui/settings.h"
#include "internal/ui/store.h"
#include "platform/file.h"
#include "platform/flag.h"

namespace brivanta {

platform::Result<void> runUI(const Args& args, std::FILE* out) {
  if (args.empty() || (args[0] != "code" && args[0] != "reset")) {
    return platform::Fail("usage: brivanta-server ui code|reset [-dir DIR]");
  }
  const std::string word = args[0];
  platform::FlagSet fs("brivanta-server ui " + word, [out](std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), out);
  });
  std::string& dir = fs.String("dir", ui::defaultDir(), "state directory");
  if (auto r = fs.Parse(Args(args.begin() + 1, args.end())); !r) {
    if (platform::Is(r.error(), platform::ErrHelp)) return {};
    return r;
  }
  if (!fs.Args().empty()) {
    return platform::Fail(fmt::format("unexpected arguments: [{}]", fmt::join(fs.Args(), " ")));
  }
  if (auto r = needStateDir(dir); !r) return r;
  const std::string path = (std::filesystem::path(dir) / "ui.json").string();

  if (word == "code") {
    auto code = ui::ReadSetupCode(path);
    if (!code) {
      if (platform::Is(code.error(), platform::ErrNotExist)) {
        return platform::Fail(
            fmt::format("no {} in {} yet: start the helper (with the web page on) first", "ui.json", dir));
      }
      return platform::Fail(code.error());
    }
    if (code->empty()) {
      std::fputs("The web page has a password already. brivanta-server ui reset clears it and makes a new code.\n",
                 out);
      return {};
    }
    std::fputs(fmt::format("Web page setup code: {}\nOpen the helper's page (port {} unless -ui says otherwise) and "
                           "type it in to set a password.\n",
                           ui::FormatCode(*code), "8750")
                   .c_str(),
               out);
    return {};
  }

  auto code = ui::Reset(path);
  if (!code) {
    if (platform::Is(code.error(), platform::ErrNotExist)) {
      return platform::Fail(fmt::format("no {} in {}: nothing to reset", "ui.json", dir));
    }
    return platform::Fail(code.error());
  }
  std::fputs(fmt::format("Password cleared; every browser is signed out.\nWeb page setup code: {}\n",
                         ui::FormatCode(*code))
                 .c_str(),
             out);
  return {};
}

}  // namespace brivanta
