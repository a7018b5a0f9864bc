/*
 * Shows a setup to the user: as text and a QR drawing on a stream and, if asked for, as an HTML
 * page opened in the browser. showSetup leads the way: it makes the codes, prints them, and then
 * either explains how to pair or says that pairing is already done. Text goes through writeAll,
 * which escapes control characters, and the drawing through writeRaw. The page is rendered from
 * one template that checkPairTemplate and writePage share. hasDesktop and openFile are variables,
 * so a test can put its own functions in their place.
 */
#include "internal/setupcode/show.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <kainjow/mustache.hpp>

#include "internal/qr/code.h"
#include "internal/qr/png.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/strings.h"
#include "platform/term.h"

// Handed to posix_spawnp below, so a started command gets this process's environment, which a
// desktop opener needs to find the session.
extern char** environ;

namespace brivanta::setupcode {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// Width of the empty border around the QR code, in modules; scanners need it to tell the code from
// what surrounds it. The page's image and the terminal drawing use the same width.
constexpr int kQuiet = 4;
constexpr int kPageScale = 10;

// The pairing page. The QR image comes in as a data URL, the one value that
// is not escaped.
constexpr const char* kPairTemplate = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Add {{Name}} to Apple Home</title>
<style>
body { font-family: system-ui, sans-serif; margin: 0 auto; max-width: 32rem; padding: 1rem; text-align: center; }
img { width: 20rem; max-width: 80vw; image-rendering: pixelated; }
.code { font-family: ui-monospace, monospace; font-size: 2rem; letter-spacing: 0.1em; }
ol { text-align: left; }
</style>
</head>
<body>
<h1>Add {{Name}} to Apple Home</h1>
<img src="{{{QR}}}" alt="QR code for Apple Home">
<p>Setup code</p>
<p class="code">{{Manual}}</p>
<ol>
<li>Open the Home app and tap + then Add Accessory.</li>
<li>Scan the code, or tap More options, choose {{Name}} and type the setup code.</li>
<li>When Home warns about an uncertified accessory, tap Add Anyway.</li>
<li>Put the accessories in any room; the Brivanta app finds them by itself.</li>
</ol>
<p>Keep this code private. <code>brivanta-server -pin</code> shows it again.</p>
</body>
</html>
)";

// Parsed once, on the first call, and kept for the life of the process. A template that doesn't
// parse still gives an object, so is_valid has to be asked before rendering.
kainjow::mustache::mustache& pairTemplate() {
  static kainjow::mustache::mustache t{std::string(kPairTemplate)};
  return t;
}

}  // namespace

Result<void> writeRaw(std::FILE* out, std::string_view s) {
  // The flush is part of the check: fwrite may only fill the buffer, and a full disk or closed
  // pipe would otherwise go unnoticed here. An empty s writes nothing, which matches its size of
  // 0, and just flushes.
  if (std::fwrite(s.data(), 1, s.size(), out) != s.size() || std::fflush(out) != 0) {
    return Fail(Errorf("write: {}", std::strerror(errno)));
  }
  return {};
}

Result<void> writeAll(std::FILE* out, std::string_view s) {
  return writeRaw(out, platform::Printable(s, platform::LineEnds::kKeep));
}

std::function<bool()> hasDesktop = [] {
  for (const char* v : {"SSH_CONNECTION", "SSH_TTY"}) {
    // A variable set to the empty string counts as not set.
    const char* s = std::getenv(v);
    if (s && *s) return false;
  }
  return true;
};

std::function<Result<void>(const std::string&)> openFile = [](const std::string& path) {
  return startDetached({"xdg-open", path});
};

Result<void> checkPairTemplate() {
  if (!pairTemplate().is_valid()) return Fail(Errorf("pair template: {}", pairTemplate().error_message()));
  return {};
}

// The order matters: EnableANSI is asked only for a terminal, so output sent to a file or pipe is
// drawn without colour escapes.
bool ansi(std::FILE* out) { return platform::IsTerminal(::fileno(out)) && platform::EnableANSI(::fileno(out)); }

// Needs at least the command's name in argv, which is looked up in PATH. Success means that the
// process was started; how it ends is not reported.
Result<void> startDetached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the call. The cast is needed for the C
  // signature; posix_spawnp doesn't change the strings.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // posix_spawnp returns the error number instead of setting errno, so e is what strerror gets.
  const int e = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (e != 0) return Fail(Errorf("exec: \"{}\": {}", argv[0], std::strerror(e)));
  return {};
}

// Everything that can fail before the write, the QR code, the PNG and the template, comes first,
// so such a failure leaves an earlier page at path untouched.
Result<void> writePage(const std::string& path, const std::string& name, const std::string& manual,
                       const std::string& qrText) {
  auto code = qr::Encode(qrText, qr::Level::kM);
  if (!code) return Fail(code.error());
  auto png = qr::EncodePNG(code->Image(kPageScale, kQuiet));
  if (!png) return Fail(png.error());
  if (auto r = checkPairTemplate(); !r) return r;
  kainjow::mustache::data d;
  // The keys must match the tags in kPairTemplate, because mustache renders an unknown tag as
  // nothing instead of failing. Name and Manual stand in double braces there and are HTML-escaped.
  d.set("Name", name);
  d.set("Manual", manual);
  d.set("QR", "data:image/png;base64," + platform::json::Base64(*png));
  const std::string page = pairTemplate().render(d);
  // Owner-only, also when an earlier page with other permissions is replaced.
  return platform::WriteFileAtomic(path, page, {.mode = 0600, .temp_prefix = ".pair-", .sync_dir = false});
}

Result<void> showSetup(std::FILE* out, const Setup& s, const std::string& name, std::size_t fabrics,
                       const std::string& dir, bool open) {
  auto codes = s.Codes();
  if (!codes) return Fail(codes.error());
  // Made before the first line is printed, so a setup that can't be encoded gives an error and no
  // partial output.
  auto code = qr::Encode(codes->QR, qr::Level::kM);
  if (!code) return Fail(code.error());
  if (auto r = writeAll(out, fmt::format("Setup code: {}\nQR code text: {}\n\n", codes->Manual, codes->QR)); !r) return r;
  // Goes through writeRaw because writeAll would escape the drawing's colour sequences and print
  // them as text.
  if (auto r = code->Text([out](std::string_view t) { return writeRaw(out, t); }, kQuiet, ansi(out)); !r) return r;
  if (fabrics == 0) {
    if (auto r = writeAll(out,
                       "\nIn the Home app, tap + then Add Accessory, and scan this code. Or tap More options and type "
                       "the setup code.\n");
        !r) {
      return r;
    }
    if (open && hasDesktop()) {
      const std::string page = (std::filesystem::path(dir) / "pair.html").string();
      // A page that can't be written ends the call with an error. A browser that can't be started
      // only adds a line naming the page, since the codes are already printed and the user can
      // open the page by hand.
      if (auto r = writePage(page, name, codes->Manual, codes->QR); !r) return r;
      if (auto r = openFile(page); !r) {
        if (auto w = writeAll(out, fmt::format("Couldn't open {} in the browser: {}\n", page, r.error().Text())); !w) {
          return w;
        }
      }
    }
    return {};
  }
  // 1 gives "1 Matter fabric", 2 gives "2 Matter fabrics"; 0 was dealt with above. On this path
  // open has no effect and no page is written.
  const std::string fabricText = fabrics == 1 ? "1 Matter fabric" : fmt::format("{} Matter fabrics", fabrics);
  return writeAll(out, fmt::format("\nPaired already, on {} (one Apple home usually has two). To add it again, remove it "
                                "in the Home app or run it once with -reset.\n",
                                fabricText));
}

}  // namespace brivanta::setupcode
