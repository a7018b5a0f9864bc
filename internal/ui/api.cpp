// The companion app's API frame: bearer tokens, JSON bodies and answers, and
// the two fixed tables.
#include "internal/ui/api.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

// The four white space characters JSON allows. readJSON accepts a form feed or vertical tab only
// in a body that is otherwise blank; before a value, either makes the body unreadable.
bool jsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The extent of the first JSON value of text (leading white space skipped),
// found by its brackets and quotes alone; the caller parses it to know it
// is JSON. None when text ends inside it.
std::optional<std::string_view> firstValue(std::string_view text) {
  // For {"a":"}"} tail the result is {"a":"}"}: the brace inside the string is not counted, and
  // the scan stops at the closing one.
  std::size_t i = 0;
  while (i < text.size() && jsonSpace(text[i])) ++i;
  if (i == text.size()) return std::nullopt;
  const std::size_t start = i;
  int depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so \" can't end the string. A backslash as the last
        // byte moves i past the end, and the text counts as cut off.
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return text.substr(start, i + 1 - start);
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // A stray closing bracket takes depth to -1 and is returned as the value; like a mismatched
      // pair such as {], it is left for the parser to refuse.
      if (--depth <= 0) return text.substr(start, i + 1 - start);
    } else if (depth == 0) {
      // A bare word or number: up to the first byte that can't be in one.
      const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '+' || c == '.';
      // 12,3 gives 12. A byte that can't start a value is returned by itself, so the caller's
      // parse fails on it.
      if (!word) return i == start ? text.substr(start, 1) : text.substr(start, i - start);
    }
  }
  // A bare value such as true may run to the end of the text; an open bracket or string may not.
  if (depth == 0 && !inString) return text.substr(start);
  return std::nullopt;
}

Response unreadable() { return apiError(400, "couldn't read the body"); }

}  // namespace

std::optional<Sender> appFor(Store& store, const Request& req) {
  const std::string auth = platform::TrimSpace(req.Header("Authorization"));
  constexpr std::string_view kScheme = "Bearer ";
  // The match is exact, so "bearer abc" names no app. As auth is already trimmed, "Bearer" with
  // nothing after it is one byte too short here.
  if (auth.size() < kScheme.size() || auth.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
  const std::string token = platform::TrimSpace(std::string_view(auth).substr(kScheme.size()));
  if (token.empty()) return std::nullopt;
  return store.SenderFor(token);
}

// raw is written only on success. The length is checked first, so the scans below run over at most
// 65536 bytes.
std::optional<Response> readJSON(const Request& req, std::string& raw) {
  if (req.body.size() > kAPIBody) return apiError(413, fmt::format("over {} bytes", kAPIBody));
  const std::string_view body = req.body;
  bool blank = true;
  for (char c : body) {
    if (!jsonSpace(c) && c != '\f' && c != '\v') {
      blank = false;
      break;
    }
  }
  if (blank) {
    raw = "{}";
    return std::nullopt;
  }
  const auto first = firstValue(body);
  if (!first || !nlohmann::ordered_json::accept(*first)) return unreadable();
  raw = std::string(*first);
  return std::nullopt;
}

std::optional<Response> readJSON(const Request& req, const platform::json::Bindings& fields) {
  std::string raw;
  if (auto bad = readJSON(req, raw)) return bad;
  auto value = platform::json::ParseOrdered(raw);
  if (!value) return unreadable();
  if (auto d = platform::json::Decode(*value, fields); !d) return unreadable();
  return std::nullopt;
}

Response writeAPIText(int status, std::string encoded) {
  Response resp;
  resp.status = status;
  resp.SetHeader("Content-Type", "application/json");
  encoded += '\n';
  resp.body = std::move(encoded);
  return resp;
}

Response writeAPI(int status, const platform::json::Json& value) {
  return writeAPIText(status, platform::json::Marshal(value));
}

Response writeAPI(int status, const platform::json::OrderedJson& value) {
  return writeAPIText(status, platform::json::Marshal(value));
}

Response apiError(int status, std::string_view text) {
  std::string body = "{\"error\":";
  platform::json::AppendQuoted(body, text);
  body += '}';
  return writeAPIText(status, std::move(body));
}

const std::map<std::string, int, std::less<>>& stateRanks() {
  static const std::map<std::string, int, std::less<>> ranks = {
      {"working", 0}, {"starting", 1}, {"unknown", 2}, {"trouble", 3},
      {"stopped", 4}, {"unreachable", 5}, {"signin", 6},
  };
  return ranks;
}

const std::map<std::string, std::string, std::less<>>& kindTypes() {
  // Built once, even when several tasks arrive together. std::less<> lets kindType look up a
  // string_view without making a string of it.
  static const std::map<std::string, std::string, std::less<>> types = {
      {"bool", "toggle"},         {"text", "text"},   {"number", "number"}, {"int", "integer"},
      {"duration", "duration"},   {"lines", "lines"}, {"choice", "choice"},
  };
  return types;
}

std::string kindType(std::string_view kind) {
  const auto& types = kindTypes();
  const auto it = types.find(kind);
  return it == types.end() ? std::string() : it->second;
}

bool hookPath(std::string_view path) { return path.rfind("/hook/", 0) == 0; }

std::size_t bodyLimit(const Request& req, std::size_t fallback) {
  if (hookPath(req.path)) return kHookBody;
  // Pairing must be tested before the prefix below, which matches it too and would raise its limit
  // from 4096 to 65536.
  if (req.path == "/v1/home/pair") return kPairBody;
  if (req.path.rfind("/v1/home/", 0) == 0) return kAPIBody;
  return fallback;
}

// The text names the limit that applied: 4096 bytes for pairing, 65536 for the other app routes.
// The fallback given to bodyLimit has no effect, since the path is already known to be an app
// route.
Response bodyTooLarge(const Request& req) {
  // The HTTP layer sends this answer itself, past ServeHTTP.
  Response resp = req.path.rfind("/v1/home/", 0) == 0
                      ? apiError(413, fmt::format("over {} bytes", bodyLimit(req, kAPIBody)))
                      : Response::Text(413, "Request Entity Too Large\n");
  setCommonHeaders(req, resp);
  return resp;
}

}  // namespace brivanta::ui
