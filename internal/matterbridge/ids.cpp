#include "internal/matterbridge/ids.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/json.h"

namespace brivanta::matterbridge {

namespace {

constexpr std::string_view kIDsFile = "matter-ids.json";

bool helperRange(std::uint16_t e) { return (e >= 1001 && e <= 1049) || (e >= 1102 && e <= 1199); }

platform::Error idsError(std::string_view what) { return platform::Error(fmt::format("{}: {}", kIDsFile, what)); }

// Reads an unsigned 16-bit number of the file.
platform::Result<std::uint16_t> endpointOf(const nlohmann::json& v) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFF) {
    return platform::Fail(idsError(fmt::format("json: cannot decode {} into an endpoint number", v.dump())));
  }
  return static_cast<std::uint16_t>(v.get<std::uint64_t>());
}

platform::Result<void> decodeIDs(const nlohmann::json& doc, ids& f) {
  if (doc.is_null()) return {};
  if (!doc.is_object()) return platform::Fail(idsError("json: not an object"));
  if (auto it = doc.find("next"); it != doc.end() && !it->is_null()) {
    auto n = endpointOf(*it);
    if (!n) return platform::Fail(n.error());
    f.Next = *n;
  }
  if (auto it = doc.find("endpoints"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return platform::Fail(idsError("json: \"endpoints\" is not an object"));
    for (const auto& [k, v] : it->items()) {
      auto n = endpointOf(v);
      if (!n) return platform::Fail(n.error());
      f.Endpoints[k] = *n;
    }
  }
  if (auto it = doc.find("types"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return platform::Fail(idsError("json: \"types\" is not an object"));
    for (const auto& [k, v] : it->items()) {
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFF) {
        return platform::Fail(idsError(fmt::format("json: cannot decode {} into a device type", v.dump())));
      }
      f.Types[k] = static_cast<std::uint32_t>(v.get<std::uint64_t>());
    }
  }
  if (auto it = doc.find("retired"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return platform::Fail(idsError("json: \"retired\" is not an object"));
    for (const auto& [k, v] : it->items()) {
      if (v.is_null()) continue;
      if (!v.is_array()) return platform::Fail(idsError("json: a retired entry is not a list"));
      std::vector<std::uint16_t>& list = f.Retired[k];
      for (const auto& e : v) {
        auto n = endpointOf(e);
        if (!n) return platform::Fail(n.error());
        list.push_back(*n);
      }
    }
  }
  return {};
}

platform::Error sysError(std::string_view op, const std::string& path) {
  return platform::SysError(op, path, errno);
}

}  // namespace

std::uint16_t nextEndpoint(std::uint64_t n) {
  if (n < 1000) return 1000;
  if (n >= 1001 && n <= 1049) return 1050;
  if (n >= 1102 && n <= 1199) return 1200;
  if (n > 65535) return 65535;
  return static_cast<std::uint16_t>(n);
}

std::string uniqueID(const std::string& key, std::uint16_t ep, bool retired) {
  std::string in = retired ? fmt::format("{}@{}", key, ep) : key;
  platform::Sha256Digest d =
      platform::Sha256Sum(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
  return platform::HexEncode(std::span(d.data(), 16));
}

platform::Result<ids> readIDs(const std::filesystem::path& dir) {
  ids f;
  auto data = platform::ReadFile((dir / kIDsFile).string());
  if (!data) {
    if (platform::Is(data.error(), platform::ErrNotExist)) return f;
    return platform::Fail(data.error());
  }
  auto doc = platform::json::Parse(*data);
  if (!doc) return platform::Fail(platform::Wrap(doc.error(), kIDsFile));
  if (auto d = decodeIDs(*doc, f); !d) return platform::Fail(d.error());
  return f;
}

std::string encodeIDs(const ids& f) {
  // nlohmann::json keeps object keys sorted.
  nlohmann::json doc = nlohmann::json::object();
  doc["endpoints"] = nlohmann::json::object();
  for (const auto& [k, v] : f.Endpoints) doc["endpoints"][k] = v;
  doc["next"] = f.Next;
  if (!f.Retired.empty()) {
    doc["retired"] = nlohmann::json::object();
    for (const auto& [k, v] : f.Retired) doc["retired"][k] = v;
  }
  if (!f.Types.empty()) {
    doc["types"] = nlohmann::json::object();
    for (const auto& [k, v] : f.Types) doc["types"][k] = v;
  }
  return platform::json::Marshal(doc, 2) + "\n";
}

platform::Result<void> writeIDs(const std::filesystem::path& dir, const ids& f) {
  const std::string path = (dir / kIDsFile).string();
  const std::string tmp = path + ".tmp";
  const std::string data = encodeIDs(f);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return platform::Fail(sysError("open", tmp));
  // An existing temporary file keeps its mode through O_CREAT; make it
  // owner-only whatever it had.
  if (::fchmod(fd, 0600) != 0) {
    platform::Error e = sysError("chmod", tmp);
    ::close(fd);
    return platform::Fail(e);
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::Error e = sysError("write", tmp);
      ::close(fd);
      return platform::Fail(e);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    platform::Error e = sysError("sync", tmp);
    ::close(fd);
    return platform::Fail(e);
  }
  if (::close(fd) != 0) return platform::Fail(sysError("close", tmp));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return platform::Fail(sysError("rename", tmp));
  return {};
}

platform::Result<std::vector<numbered>> number(ids& f, const std::vector<wanted>& devices,
                                               const platform::LogFunc& logf, bool& changed) {
  auto log = [&](const std::string& line) {
    if (logf) logf(line);
  };
  std::uint16_t next = nextEndpoint(f.Next);
  for (const auto& [k, e] : f.Endpoints) next = std::max(next, nextEndpoint(std::uint64_t{e} + 1));
  for (const auto& [k, list] : f.Retired) {
    for (std::uint16_t e : list) next = std::max(next, nextEndpoint(std::uint64_t{e} + 1));
  }
  if (next != f.Next) changed = true;
  f.Next = next;

  std::vector<numbered> out;
  out.reserve(devices.size());
  for (const wanted& d : devices) {
    std::optional<std::uint16_t> ep;
    if (auto it = f.Endpoints.find(d.key); it != f.Endpoints.end()) ep = it->second;
    if (ep) {
      auto t = f.Types.find(d.key);
      bool overlaps = helperRange(*ep);
      if (overlaps || (t != f.Types.end() && t->second != d.type)) {
        if (overlaps) {
          log(fmt::format("matter: {} overlaps a helper endpoint: endpoint {} retired", d.key, *ep));
        } else {
          log(fmt::format("matter: {} is now device type {:#06x}, was {:#06x}: endpoint {} retired", d.key, d.type,
                          t->second, *ep));
        }
        f.Retired[d.key].push_back(*ep);
        ep.reset();
      }
    }
    if (!ep) {
      if (f.Next == 65535) return platform::Fail(idsError("no endpoint numbers left"));
      ep = f.Next;
      f.Next = nextEndpoint(std::uint64_t{f.Next} + 1);
      f.Endpoints[d.key] = *ep;
      changed = true;
    }
    if (auto [it, added] = f.Types.try_emplace(d.key, d.type); added || it->second != d.type) {
      it->second = d.type;
      changed = true;
    }
    auto r = f.Retired.find(d.key);
    out.push_back({*ep, r != f.Retired.end() && !r->second.empty()});
  }
  return out;
}

}  // namespace brivanta::matterbridge
