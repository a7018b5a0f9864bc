/*
 * Gives the makers' subcommands their common parts: reading secrets, picking the command word,
 * declaring and parsing flags, and printing the setup code and the hints that name a command line.
 * A maker declares its flags through commandFlags, which puts in the FlagSet just those of the
 * command typed, and parseCommandFlags then reads them and gives the bridge folder. That folder is
 * always "bridge" under the state folder, and the hints at the end go back from it to the state
 * folder.
 */
#include "internal/driver/commands.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/bridge/bridge.h"
#include "internal/qr/code.h"
#include "internal/setupcode/show.h"
#include "internal/ui/command.h"
#include "internal/ui/settings.h"
#include "pellow/identity/setup_code.h"
#include "platform/flag.h"
#include "platform/term.h"
#include "platform/term_echo.h"

namespace brivanta::driver {

// End of input before any line is an error, while an empty line comes back as an empty text, so
// each caller decides whether empty is allowed.
platform::Result<std::string> readSecretLine(std::FILE* in, std::FILE* out, std::string_view prompt,
                                             std::size_t limit) {
  std::fwrite(prompt.data(), 1, prompt.size(), out);
  // The prompt has no line end, so without the flush it could stay in the buffer while the program
  // already waits for input.
  std::fflush(out);
  platform::Result<std::optional<std::string>> line;
  {
    // On a terminal the secret is not shown as it is typed.
    platform::NoEcho quiet(::fileno(in));
    line = platform::ReadLine(in, limit);
  }
  if (!line) return platform::Fail(line.error());
  if (!*line) return platform::Fail("no password given");
  std::string text = std::move(**line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Unlike readSecretLine, refuses an empty line too.
platform::Result<std::string> readPassword(std::FILE* in, std::FILE* out, std::string_view prompt, std::size_t limit) {
  auto line = readSecretLine(in, out, prompt, limit);
  if (!line) return line;
  if (line->empty()) return platform::Fail("no password given");
  return line;
}

platform::Result<std::string> readStdinSecret(std::FILE* in, std::size_t limit) {
  std::string text;
  // Reads up to one byte more than limit, which tells a full secret from one that is too long.
  // With limit 4, "abcd" and a line end is 5 bytes and passes once the line end is trimmed, while
  // "abcde" stays at 5 and fails.
  for (int c; text.size() <= limit && (c = std::fgetc(in)) != EOF;) text.push_back(static_cast<char>(c));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Cut, the secret would be saved wrong and fail only at the device.
  if (text.size() > limit) return platform::Fail(platform::Errorf("the secret on standard input is longer than {} bytes", limit));
  return text;
}

// Standard input wins over the prompt, and an empty prompt means don't ask: the secret is then
// empty.
platform::Result<std::string> readFlagSecret(std::FILE* in, std::FILE* out, bool fromStdin, std::string_view prompt) {
  if (fromStdin) return readStdinSecret(in);
  if (prompt.empty()) return std::string();
  auto line = readSecretLine(in, out, prompt);
  // The Enter typed at the prompt isn't echoed either, so the line is ended here.
  if (::isatty(::fileno(in)) != 0) (void)setupcode::writeAll(out, "\n");
  // Only a line that is too long stops the command; end of input or another read error counts as
  // an empty secret.
  if (!line && platform::Is(line.error(), platform::ErrLineTooLong)) return line;
  return line ? std::move(*line) : std::string();
}

// For a help argument the result is all the words joined, such as "add|remove", which is none of
// the commands itself.
platform::Result<std::string> commandWord(std::string_view maker, const std::vector<std::string>& args,
                                          const std::vector<std::string>& words) {
  if (args.empty()) return platform::Fail(platform::CommandUsageLine(fmt::format("{} {}", maker, fmt::join(words, "|"))));
  const std::string& word = args[0];
  if (platform::IsHelpArg(word)) return fmt::format("{}", fmt::join(words, "|"));
  if (std::find(words.begin(), words.end(), word) != words.end()) return word;
  return platform::Fail(platform::Errorf("unknown command {} {}: {}", maker, word, fmt::join(words, ", ")));
}

// True means the help was given and the caller is done. With the words add and list, run gets
// {"add", "-h"} and then {"list", "-h"}.
bool eachUsage(const std::vector<std::string>& args, const std::vector<std::string>& words,
               const std::function<void(const std::vector<std::string>&)>& run) {
  if (args.empty() || !platform::IsHelpArg(args[0])) return false;
  for (const std::string& w : words) run({w, "-h"});
  return true;
}

// An empty word_ stands for help on all the commands together, where helpFor lets every flag in.
commandFlags::commandFlags(platform::FlagSet& fs, const std::vector<std::string>& args)
    : fs_(fs), word_(args.empty() || platform::IsHelpArg(args[0]) ? std::string() : args[0]) {}

// Gives the flag's help text, or nothing when the typed command doesn't take the flag. In the help
// for all commands the text names those that do: "add|list|remove" gives "with add, list or
// remove: " before usage.
std::optional<std::string> commandFlags::helpFor(std::string_view words, std::string usage) const {
  std::vector<std::string_view> each;
  for (std::size_t at = 0;;) {
    const std::size_t bar = words.find('|', at);
    each.push_back(words.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at));
    if (bar == std::string_view::npos) break;
    at = bar + 1;
  }
  if (!word_.empty()) {
    if (std::find(each.begin(), each.end(), word_) == each.end()) return std::nullopt;
    return usage;
  }
  // Such a usage already says when the flag applies.
  if (usage.starts_with("with ")) return usage;
  std::string lead = "with ";
  for (std::size_t i = 0; i < each.size(); i++) {
    if (i > 0) lead += i + 1 == each.size() ? " or " : ", ";
    lead += each[i];
  }
  return lead + ": " + usage;
}

// A flag of another command never reaches fs_, so Parse rejects it, yet the caller still gets a
// reference that reads as the default. That reference must stay good as more flags are declared,
// so strings_ needs a container that doesn't move its elements on emplace_back. The other types
// below work the same way.
std::string& commandFlags::String(std::string_view words, const std::string& name, std::string def,
                                  std::string usage) {
  if (auto help = helpFor(words, std::move(usage))) return fs_.String(name, std::move(def), std::move(*help));
  return strings_.emplace_back(std::move(def));
}

bool& commandFlags::Bool(std::string_view words, const std::string& name, bool def, std::string usage) {
  if (auto help = helpFor(words, std::move(usage))) return fs_.Bool(name, def, std::move(*help));
  return bools_.emplace_back(def);
}

std::int64_t& commandFlags::Int(std::string_view words, const std::string& name, std::int64_t def,
                                std::string usage) {
  if (auto help = helpFor(words, std::move(usage))) return fs_.Int(name, def, std::move(*help));
  return ints_.emplace_back(def);
}

std::uint64_t& commandFlags::Uint(std::string_view words, const std::string& name, std::uint64_t def,
                                  std::string usage) {
  if (auto help = helpFor(words, std::move(usage))) return fs_.Uint(name, def, std::move(*help));
  return uints_.emplace_back(def);
}

std::chrono::nanoseconds& commandFlags::Duration(std::string_view words, const std::string& name,
                                                 std::chrono::nanoseconds def, std::string usage) {
  if (auto help = helpFor(words, std::move(usage))) return fs_.Duration(name, def, std::move(*help));
  return durations_.emplace_back(def);
}

// Gives the bridge folder, nothing once help was shown, or the error. args must not be empty, as
// its first element is read unchecked. dir is read after Parse, so a reference to a flag's value
// gives what was typed.
platform::Result<std::optional<std::string>> parseCommandFlags(platform::FlagSet& fs,
                                                               const std::vector<std::string>& args,
                                                               const std::string& dir,
                                                               const std::vector<std::string>& words) {
  // "<maker> -h" is a help request on the maker's commands together.
  const bool help = platform::IsHelpArg(args[0]);
  // A word that is none of the commands takes no flags: they are left unread
  // so that the caller's unknown-command answer is the one given.
  if (!help && !words.empty() && std::find(words.begin(), words.end(), args[0]) == words.end()) {
    return (std::filesystem::path(dir) / "bridge").string();
  }
  if (fs.UsageHead().empty()) {
    std::string command = fs.Name();
    // Help covers the maker, not one command: the name is cut at its first space, so "acme add"
    // becomes "acme add|remove".
    if (help) command = command.substr(0, command.find(' ')) + " " + (words.empty() ? "COMMAND" : fmt::format("{}", fmt::join(words, "|")));
    fs.SetCommandUsage(command);
  }
  // The command word is skipped, but a leading help argument is kept, for Parse to find it and
  // give ErrHelp.
  if (auto r = fs.Parse({args.begin() + (help ? 0 : 1), args.end()}); !r) {
    if (platform::Is(r.error(), platform::ErrHelp)) return std::nullopt;
    return platform::Fail(r.error());
  }
  if (!fs.Args().empty()) {
    return platform::Fail(platform::Errorf("unexpected arguments: [{}]", fmt::join(fs.Args(), " ")));
  }
  return (std::filesystem::path(dir) / "bridge").string();
}

platform::Result<void> showPin(std::FILE* out, bridge::Bridge& b, const std::string& label, const std::string& what,
                               const std::string& runLine) {
  using setupcode::writeAll;
  auto& s = b.Server();
  const std::string payload = pellow::identity::SetupURI(s.Code, s.Category, s.SetupID);
  // Encoded before anything is written, so a failure here leaves no half-printed output.
  auto code = qr::Encode(payload, qr::Level::kM);
  if (!code) return platform::Fail(code.error());
  if (auto r = writeAll(out, fmt::format("{} setup code: {}\nQR code text: {}\n\n", label, s.Code, payload)); !r) {
    return r;
  }
  if (auto r = code->Text([out](std::string_view t) { return setupcode::writeRaw(out, t); }, 4, setupcode::ansi(out)); !r) return r;
  // The code is shown even when paired; only the advice after it changes.
  if (b.Paired()) {
    return writeAll(out, fmt::format("\nPaired with a home already. Remove {} in the Home app to add it again.\n", what));
  }
  return writeAll(out,
                  fmt::format("\nRun {}, then in the Home app tap + then Add Accessory and scan this code.\n", runLine));
}

std::string bridgeRunLine(std::string_view command, const std::string& dir) {
  // -bridge given where the saved settings have the bridge on already would
  // lock that setting on the page for no gain. A config.json that can't be
  // read is left for the helper to report when it starts.
  auto saved = ui::LoadSettings((std::filesystem::path(dir) / "config.json").string());
  // A setting that is absent counts as off, so -bridge is then given.
  if (saved && saved->Bridge.value_or(false)) return std::string(command) + ui::dirArg(dir);
  return ui::commandLine(command, "-bridge", dir);
}

namespace {
// bridgeDir must not end in a slash: parent_path of "x/bridge/" is "x/bridge", not "x".
std::string stateDirOf(const std::string& bridgeDir) {
  return std::filesystem::path(bridgeDir).parent_path().string();
}
}  // namespace

// then follows "to", so it must read as a verb phrase, such as "show the new lamp".
std::string restartHint(const std::string& bridgeDir, std::string_view then) {
  return fmt::format("restart {} to {}", bridgeRunLine(platform::ProgramName(), stateDirOf(bridgeDir)), then);
}

std::string commandHint(const std::string& bridgeDir, std::string_view args) {
  return ui::commandLine(platform::ProgramName(), args, stateDirOf(bridgeDir));
}

}  // namespace brivanta::driver
