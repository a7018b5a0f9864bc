#include "cmd/brivanta-server/setup.h"

#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/random.h"

namespace brivanta {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kRaceWait = std::chrono::milliseconds(200);
// A setup.json that exists but can't be read (a dangling link, say) would
// otherwise make the create-or-wait loop spin for ever.
constexpr int kMaxAttempts = 50;

}  // namespace

Result<setupcode::Setup> loadSetup(const std::string& path, const std::string& uniqueID) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto text = platform::ReadFile(path);
    if (text) {
      auto s = setupcode::FromJSON(*text);
      if (!s) return Fail(Errorf("{}: {}", path, s.error().Text()));
      if (!s->Valid()) return Fail(Errorf("{}: not a valid setup; delete it (and pair again) to make a new one", path));
      return s;
    }
    if (!platform::Is(text.error(), platform::ErrNotExist)) return Fail(text.error());

    auto s = setupcode::New(platform::SecureReader(), uniqueID);
    if (!s) return Fail(s.error());
    // Never over a setup another process published first.
    auto r = platform::WriteFileNew(path, setupcode::ToJSON(*s) + "\n",
                                    {.mode = 0600, .temp_prefix = ".setup.json.", .sync_dir = true});
    if (r) return s;
    if (!platform::Is(r.error(), platform::ErrExist)) return Fail(r.error());
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) break;
    // Another process published its setup first: read that one.
    (void)platform::SystemClock().Sleep(platform::Context::Background(), kRaceWait);
  }
  return Fail(Errorf("{}: exists but can't be read; delete it (and pair again) to make a new one", path));
}

}  // namespace brivanta
