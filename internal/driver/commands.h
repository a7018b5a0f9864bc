#pragma once
// What the makers' commands share: the terminal prompts for secrets, a
// server's setup code as the terminal shows it, and the commands of two
// words ("bridge pin" and a maker's, such as "<maker> add"), each of which
// takes and lists only its own options.
//
// Thread-safety: run on the main task before anything else starts.
// Errors: the prompts give "no password given" or the line's length; showPin gives the QR
// encoder's error or "write: " and the system's reason; the rest give their
// maker's.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform {
class FlagSet;
}
namespace brivanta::bridge {
class Bridge;
}

namespace brivanta::driver {

// The longest line the secret prompts read by default: far beyond any
// password, code or token a user types or pastes.
inline constexpr std::size_t kSecretLineMax = 4096;

// Writes the prompt and reads one line without its trailing CR and LF
// characters (text before the end of input counts as a line), of at most
// limit bytes: past them the read stops with platform::ReadLine's error
// (Is ErrLineTooLong). On a terminal what is typed is not shown. Otherwise
// only a read that gives nothing at all fails.
[[nodiscard]] platform::Result<std::string> readSecretLine(std::FILE* in, std::FILE* out, std::string_view prompt,
                                                           std::size_t limit = kSecretLineMax);
// readSecretLine, and an empty answer fails too.
[[nodiscard]] platform::Result<std::string> readPassword(std::FILE* in, std::FILE* out, std::string_view prompt,
                                                         std::size_t limit = kSecretLineMax);

// Standard input read to its end, at most limit bytes, with every CR and LF
// at its end dropped: a secret piped in, never typed on the command line.
// More than limit bytes fail ("the secret on standard input is longer than
// <limit> bytes") rather than being cut.
[[nodiscard]] platform::Result<std::string> readStdinSecret(std::FILE* in, std::size_t limit = 1024);

// The secret an add's flag asks for, which never rides on the command line:
// with fromStdin (the flag given), readStdinSecret; without it, where prompt
// is not empty, the line readSecretLine reads at prompt ("" when nothing
// comes), the prompt's line then ended on a terminal, where what was typed
// is not shown; with neither, "". A line past the reader's limit fails, as
// readStdinSecret's does.
[[nodiscard]] platform::Result<std::string> readFlagSecret(std::FILE* in, std::FILE* out, bool fromStdin, std::string_view prompt = {});

// The command word of "<maker> <word> ...", checked before any flag is read
// so that "<maker> <unknown> -h" is the unknown command it is: the word, or
// for "<maker> -h" all of words joined by "|" (the usage then shows them
// all), or "unknown command <maker> <word>: <words>"; without a word, the
// usage line of them all.
[[nodiscard]] platform::Result<std::string> commandWord(std::string_view maker, const std::vector<std::string>& args,
                                                        const std::vector<std::string>& words);
// For "<maker> -h": runs run over "<word> -h" for each of words, so that
// each command's usage shows in turn. Gives whether args were that request.
[[nodiscard]] bool eachUsage(const std::vector<std::string>& args, const std::vector<std::string>& words,
                             const std::function<void(const std::vector<std::string>&)>& run);

// The options of a maker's commands, each defined in the command's flag set
// only for the commands it goes with, so that a command takes and lists only
// its own; elsewhere it reads as its default. For "<maker> -h" (the commands
// together) each is defined, its help led by the commands it goes with
// ("with add: ...") unless it says so itself ("with ..."). args are as
// parseCommandFlags takes them.
class commandFlags {
 public:
  commandFlags(platform::FlagSet& fs, const std::vector<std::string>& args);
  commandFlags(const commandFlags&) = delete;
  commandFlags& operator=(const commandFlags&) = delete;

  // words: the commands the option goes with, joined by "|" ("add|set").
  std::string& String(std::string_view words, const std::string& name, std::string def, std::string usage);
  bool& Bool(std::string_view words, const std::string& name, bool def, std::string usage);
  std::int64_t& Int(std::string_view words, const std::string& name, std::int64_t def, std::string usage);
  std::uint64_t& Uint(std::string_view words, const std::string& name, std::uint64_t def, std::string usage);
  std::chrono::nanoseconds& Duration(std::string_view words, const std::string& name, std::chrono::nanoseconds def,
                                     std::string usage);

  // The command word; empty for "<maker> -h".
  [[nodiscard]] const std::string& Word() const { return word_; }

 private:
  // The option's help where fs defines it; none where it doesn't.
  [[nodiscard]] std::optional<std::string> helpFor(std::string_view words, std::string usage) const;

  platform::FlagSet& fs_;
  std::string word_;
  // The values of the options fs doesn't define; deques keep references
  // stable.
  std::deque<std::string> strings_;
  std::deque<bool> bools_;
  std::deque<std::int64_t> ints_;
  std::deque<std::uint64_t> uints_;
  std::deque<std::chrono::nanoseconds> durations_;
};

// Parses the flags of a maker's command into fs: args are the words after
// the maker's name, the command word first, and fs is named "<maker> <word>".
// Gives the bridge folder below dir (fs's -dir, read once parsed), or none
// after -h, which printed the usage: the command then ends with success.
// "<maker> -h" asks for the usage of the maker's commands, words, together.
// A command word that is none of words (when given) reads no flags: the
// folder below dir as it stands comes back, for the caller to name the word
// unknown before anything its flags would say.
// Errors: the flag set's own, and "unexpected arguments: [<words>]" for the
// words left over.
[[nodiscard]] platform::Result<std::optional<std::string>> parseCommandFlags(platform::FlagSet& fs,
                                                                             const std::vector<std::string>& args,
                                                                             const std::string& dir,
                                                                             const std::vector<std::string>& words = {});

// Writes the setup code of b's accessory server under label ("<label> setup
// code: ..."), its QR-code text and its QR code, then how to pair it (run
// runLine, the command line that runs the bridge, then scan the code), or,
// when it is paired already, how to remove what (e.g. "the bridge") from
// Home first.
[[nodiscard]] platform::Result<void> showPin(std::FILE* out, bridge::Bridge& b, const std::string& label,
                                             const std::string& what, const std::string& runLine);

// The command line that runs the bridge over the state directory dir, for
// the hints that follow a setup code: command (the program as the user runs
// it), -bridge unless dir's saved settings have the bridge on, and -dir when
// dir is not the default one.
[[nodiscard]] std::string bridgeRunLine(std::string_view command, const std::string& dir);

// The line that ends a command that saved into bridgeDir (a state
// directory's "bridge"): "restart <the bridge's run line> to <then>" (e.g.
// "show it in Home"), the run line as the program was started and over that
// directory.
[[nodiscard]] std::string restartHint(const std::string& bridgeDir, std::string_view then);
// The command line a hint names for args ("ring devices") over the state
// directory whose "bridge" is bridgeDir, as the program was started.
[[nodiscard]] std::string commandHint(const std::string& bridgeDir, std::string_view args);

// A maker's commands of two words: its name, then one of Words.
struct twoWordCommands {
  // The second words, in the order the unknown-command error lists them.
  std::vector<std::string> Words;
  // The maker's flags bound to a parsed set.
  struct bound {
    // Runs once the set is parsed, for every two-word command, the maker's
    // own or not: the maker's rules on its flags.
    std::function<platform::Result<void>(std::string_view command)> Check;
    // Runs the maker's command named by word over the bridge folder.
    std::function<platform::Result<void>(std::string_view word, const std::string& bridgeDir, std::FILE* in,
                                         std::FILE* out)>
        Run;
    // For "bridge pin": when the maker's flags ask for the code of one of
    // its own servers (a camera's), writes that in place of the bridges'
    // codes and gives its result; gives none otherwise. runLine is as
    // showPin's. May be empty.
    std::function<std::optional<platform::Result<void>>(const std::string& bridgeDir, const std::string& runLine,
                                                        std::FILE* out)>
        Pin;
  };
  // Adds the maker's flags for the command's second word (empty for
  // "<first> -h", the commands together) to its set.
  std::function<bound(platform::FlagSet&, std::string_view word)> Flags;
  // Whether its flags take part in "bridge pin" (their bound Pin is set), so
  // that "bridge -h" lists them.
  bool InBridgePin = false;
  // What "bridge pin" writes after the bridges' codes about the maker's
  // servers of their own, given the main bridge's setup code. May be empty.
  std::function<platform::Result<void>(const std::string& bridgeDir, const std::string& code, std::FILE* out)> PinMore;
};

}  // namespace brivanta::driver
