#include "cmd/brivanta-server/run.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "cmd/brivanta-server/options.h"
#include "internal/setupcode/show.h"
#include "cmd/brivanta-server/serve.h"
#include "cmd/brivanta-server/setup.h"
#include "cmd/brivanta-server/state.h"
#include "cmd/brivanta-server/subcommand.h"
#include "cmd/brivanta-server/catalogue.h"
#include "internal/driver/builtin.h"
#include "cmd/brivanta-server/web.h"
#include "cmd/brivanta-server/web_start.h"
#include "internal/snapshot/snapshot.h"
#include "platform/file.h"
#include "platform/flag.h"
#include "platform/log.h"

namespace brivanta {

using platform::Fail;
using platform::Result;

namespace {

constexpr std::size_t kLogLines = 2000;


}  // namespace

Result<void> run(const std::vector<std::string>& args, std::FILE* out, std::string_view program) {
  registerDrivers();
  const platform::ProgramNameScope named{commandName(program)};
  if (auto sub = subcommand(args, stdin, out, commandName(program)); sub.handled) return sub.err;
  if (auto r = setupcode::checkPairTemplate(); !r) return r;

  auto parsed = parse(args, out);
  if (!parsed) {
    if (platform::Is(parsed.error(), platform::ErrHelp)) return {};
    return Fail(parsed.error());
  }
  if (!parsed->has_value()) return {};  // -version
  options o = std::move(**parsed);
  o.command = commandName(program);

  // -pin only reads: a -dir that names no directory is a mistake to report,
  // not one to make with a new setup code the running helper doesn't have.
  if (auto r = o.pin ? needStateDir(o.dir) : platform::MkdirAllPrivate(o.dir); !r) return r;

  // The ring and the logger live as long as the process.
  static auto ring = std::make_unique<platform::LogRing>(kLogLines, 1);
  // Every line also goes to the web page's log ring.
  static auto logger = std::make_unique<platform::Logger>(
      [w = platform::FileWriter(out), web = webLogs()](std::string_view line) {
        w(line);
        (void)web->Write(line);
      },
      ring.get());
  platform::SetDefaultLogger(logger.get());
  const platform::LogFunc logf = logger->Func();

  if (!o.pin) {
    auto restored = snapshot::Apply(o.dir);
    if (!restored) return Fail(platform::Wrap(restored.error(), "restoring the snapshot"));
    if (!restored->empty()) {
      logf(fmt::format("snapshot restored: {} files; old files kept in before-restore", restored->size()));
    }
  }

  applySettings(o, logf);
  keepPairedCounts(o, logf);

  auto ifi = pickInterface(o.iface);
  if (ifi) {
    lanInterface = *ifi;
    driver::setBrowseInterface(ifi->name);
  }

  const std::filesystem::path dir(o.dir);
  if (o.pin) {
    auto setup = loadSetup((dir / "setup.json").string(), macID(lanInterface));
    if (!setup) return Fail(setup.error());
    auto st = loadState((dir / "state.json").string());
    const std::size_t fabrics = st ? st->fabricCount() : 0;
    return setupcode::showSetup(out, *setup, o.name, fabrics, o.dir, o.open);
  }
  if (!ifi) return Fail(ifi.error());
  return serve(std::move(o), *ifi, logf);
}

}  // namespace brivanta
