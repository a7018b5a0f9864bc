#include "platform/webrtc/ice.h"

#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nice/agent.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/log.h"
#include "platform/net/interfaces.h"
#include "platform/net/ip.h"
#include "platform/net/udp.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/task.h"

namespace platform::webrtc {

namespace {

// The one component: RTP and RTCP share it (rtcp-mux, one BUNDLE transport).
constexpr guint kICEComponent = 1;
constexpr std::size_t kICEMaxRemoteCandidates = 32;
// What one call to Send may carry: an Ethernet MTU's worth; media packets
// are packed well below it.
constexpr std::size_t kICEMaxDatagram = 1500;
// A candidate line far longer than any browser writes is refused unread.
constexpr std::size_t kICEMaxCandidateLine = 1024;
constexpr std::uint16_t kICEDefaultSTUNPort = 3478;
constexpr std::uint16_t kICEDefaultTURNSPort = 5349;
// How long several STUN servers are given to answer before gathering, and
// how often they are asked again meanwhile.
constexpr auto kSTUNProbeLimit = std::chrono::seconds(1);
constexpr auto kSTUNProbeResend = std::chrono::milliseconds(250);

// ICE's ufrag and password alphabet (ice-char): 64 symbols, so one random
// byte masked to six bits picks one without bias.
constexpr std::string_view kICEChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool iceCharsOnly(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return kICEChars.find(c) != std::string_view::npos; });
}

Result<std::string> iceRandomText(std::size_t n) {
  std::string raw(n, '\0');
  auto r = SecureRandom({reinterpret_cast<std::uint8_t*>(raw.data()), raw.size()});
  if (!r) return Fail(Wrap(r.error(), "ice"));
  for (char& c : raw) c = kICEChars[static_cast<std::uint8_t>(c) & 63];
  return raw;
}

std::string iceLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <typename T>
std::optional<T> iceNumber(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Checks a remote candidate's text before libnice reads it, so that what we
// refuse gets a reason and what libnice would quietly misread (a port above
// 65535 wraps) never reaches it. Gives the line in the "a=" form libnice
// parses.
Result<std::string> iceCheckRemoteCandidate(std::string_view line) {
  if (line.starts_with("a=")) line.remove_prefix(2);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.size() > kICEMaxCandidateLine) return Fail(Errorf("ice: candidate line of {} bytes", line.size()));
  if (!line.starts_with("candidate:")) return Fail(Errorf("ice: {} is not a candidate", Quote(line)));
  std::vector<std::string_view> f;
  std::string_view rest = line.substr(std::strlen("candidate:"));
  while (!rest.empty()) {
    auto sp = rest.find(' ');
    if (sp != 0) f.push_back(rest.substr(0, sp));
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  // foundation component transport priority address port "typ" type ...
  if (f.size() < 8 || f[6] != "typ" || !iceNumber<std::uint32_t>(f[1]) || !iceNumber<std::uint32_t>(f[3])) {
    return Fail(Errorf("ice: malformed candidate {}", Quote(line)));
  }
  if (iceLower(f[2]) != "udp") {
    return Fail(Errorf("ice: candidate transport {} refused: UDP only", Quote(f[2])));
  }
  if (const auto host = iceLower(f[4]); host.ends_with(".local") || host.ends_with(".local.")) {
    return Fail(Errorf("ice: mDNS candidate {} refused", Quote(f[4])));
  }
  auto ip = net::IP::Parse(f[4]);
  if (!ip || !ip->Is4()) return Fail(Errorf("ice: candidate address {} refused: IPv4 only", Quote(f[4])));
  auto port = iceNumber<std::uint16_t>(f[5]);
  if (!port || *port == 0) return Fail(Errorf("ice: candidate port {} out of range", Quote(f[5])));
  return "a=" + std::string(line);
}

// One server's address, resolved.
struct iceEndpoint {
  std::string ip;  // IPv4 literal
  std::uint16_t port = 0;
  bool operator==(const iceEndpoint&) const = default;
};

// One TURN server as libnice takes it.
struct iceRelay {
  iceEndpoint at;
  NiceRelayType type = NICE_RELAY_TYPE_TURN_UDP;
  std::string username;
  std::string password;
};

// The IPv4 address of "host[:port]" ("[v6]:port" is refused), a name
// resolved here (blocking, once, when the agent is made); the reason it
// can't be used otherwise.
Result<iceEndpoint> iceAddress(std::string_view s, std::uint16_t default_port) {
  std::string host;
  std::uint16_t port = default_port;
  std::string_view port_text;
  if (s.starts_with("[")) {
    auto close = s.find(']');
    if (close == std::string_view::npos) return Fail("malformed address");
    host = std::string(s.substr(1, close - 1));
    if (close + 1 < s.size()) {
      if (s[close + 1] != ':') return Fail("malformed address");
      port_text = s.substr(close + 2);
    }
  } else if (auto colon = s.rfind(':'); colon != std::string_view::npos) {
    host = std::string(s.substr(0, colon));
    port_text = s.substr(colon + 1);
  } else {
    host = std::string(s);
  }
  if (!port_text.empty() || s.ends_with(":")) {
    auto p = iceNumber<std::uint16_t>(port_text);
    if (!p || *p == 0) return Fail("bad port");
    port = *p;
  }
  if (host.empty()) return Fail("no host");
  if (auto ip = net::IP::Parse(host)) {
    if (!ip->Is4()) return Fail("IPv4 only");
    return iceEndpoint{ip->String(), port};
  }
  // The resolver reads a C string, which would end at a NUL.
  if (host.find('\0') != std::string::npos) return Fail("no such host");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0 || res == nullptr) {
    return Fail(Error(gai_strerror(rc)));
  }
  const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
  std::string ip = net::IP::V4(b[0], b[1], b[2], b[3]).String();
  freeaddrinfo(res);
  return iceEndpoint{ip, port};
}

// What the agent can use of the servers it was given. A server that can't
// be used is logged and left out: one odd entry of a signalling service
// (an IPv6 address, a name that doesn't resolve right now) must not cost
// the connection the others, and host candidates alone serve a LAN.
struct iceServerSet {
  std::vector<iceEndpoint> stun;
  std::vector<iceRelay> relays;
};

iceServerSet iceUsableServers(const ICEConfig& cfg) {
  iceServerSet out;
  auto skip = [](std::string_view what, std::string_view entry, const Error& why) {
    DefaultLogger().Printf("ice: {} {} left out: {}", what, Quote(entry), why.Text());
  };
  auto addSTUN = [&](std::string_view entry, std::string_view hostport) {
    auto at = iceAddress(hostport, kICEDefaultSTUNPort);
    if (!at) return skip("STUN server", entry, at.error());
    if (std::find(out.stun.begin(), out.stun.end(), *at) == out.stun.end()) out.stun.push_back(*at);
  };
  for (const std::string& s : cfg.STUNServers) {
    std::string_view hp = s;
    if (hp.starts_with("stun:")) hp.remove_prefix(5);
    addSTUN(s, hp);
  }
  for (const ICEServer& server : cfg.Servers) {
    for (const std::string& url : server.URLs) {
      std::string_view u = url;
      std::string_view query;
      if (auto q = u.find('?'); q != std::string_view::npos) {
        query = u.substr(q + 1);
        u = u.substr(0, q);
      }
      if (u.starts_with("stun:")) {
        addSTUN(url, u.substr(5));
        continue;
      }
      const bool tls = u.starts_with("turns:");
      if (!tls && !u.starts_with("turn:")) {
        skip("ICE server", url, Error("not a STUN or TURN address"));
        continue;
      }
      u.remove_prefix(tls ? 6 : 5);
      std::string transport = tls ? "tcp" : "udp";
      for (std::string_view rest = query; !rest.empty();) {
        auto amp = rest.find('&');
        std::string_view kv = rest.substr(0, amp);
        if (kv.starts_with("transport=")) transport = iceLower(kv.substr(10));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
      }
      iceRelay r;
      if (tls && transport == "tcp") {
        r.type = NICE_RELAY_TYPE_TURN_TLS;
      } else if (!tls && transport == "udp") {
        r.type = NICE_RELAY_TYPE_TURN_UDP;
      } else if (!tls && transport == "tcp") {
        r.type = NICE_RELAY_TYPE_TURN_TCP;
      } else {
        skip("TURN server", url, Errorf("transport {}", Quote(transport)));
        continue;
      }
      auto at = iceAddress(u, tls ? kICEDefaultTURNSPort : kICEDefaultSTUNPort);
      if (!at) {
        skip("TURN server", url, at.error());
        continue;
      }
      r.at = *at;
      r.username = server.Username;
      r.password = server.Credential;
      out.relays.push_back(std::move(r));
    }
  }
  return out;
}

// Which of several STUN servers answers first: a binding request to each
// at once, sent again a few times, answers matched by transaction ID and
// source. None within the limit: none.
std::optional<std::size_t> iceFirstToAnswer(const std::vector<iceEndpoint>& servers) {
  auto conn = net::UDPConn::Listen(net::Addr{net::IP::V4Any(), 0});
  if (!conn) return std::nullopt;
  std::vector<std::array<std::uint8_t, 20>> requests(servers.size());
  std::vector<net::Addr> to;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    auto& r = requests[i];
    r = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    if (!SecureRandom(std::span(r).subspan(8))) return std::nullopt;
    to.push_back(net::Addr{*net::IP::Parse(servers[i].ip), servers[i].port});
  }
  const auto until = std::chrono::steady_clock::now() + kSTUNProbeLimit;
  auto resend = std::chrono::steady_clock::now();
  std::array<std::uint8_t, 1500> buf{};
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::nullopt;
    if (now >= resend) {
      for (std::size_t i = 0; i < servers.size(); ++i) (void)(*conn)->WriteTo(Context::Background(), requests[i], to[i]);
      resend = now + kSTUNProbeResend;
    }
    auto got = (*conn)->ReadFrom(Context::Background(), buf, std::min(until, resend));
    if (!got) {
      if (Is(got.error(), net::ErrTimeout)) continue;
      return std::nullopt;
    }
    // A success response (0x0101) to one of the requests, from its server.
    if (got->size < 20 || buf[0] != 0x01 || buf[1] != 0x01) continue;
    for (std::size_t i = 0; i < servers.size(); ++i) {
      if (got->from == to[i] && std::equal(requests[i].begin() + 4, requests[i].end(), buf.begin() + 4)) return i;
    }
  }
}

// The STUN server libnice asks: the only one, or the first of several to
// answer (the first of the list when none does: it may still answer
// libnice's own tries).
std::optional<iceEndpoint> iceSTUNServer(const std::vector<iceEndpoint>& servers) {
  if (servers.empty()) return std::nullopt;
  if (servers.size() == 1) return servers.front();
  auto first = iceFirstToAnswer(servers);
  if (!first) {
    DefaultLogger().Printf("ice: none of {} STUN servers answered; asking {}:{}", servers.size(),
                           servers.front().ip, servers.front().port);
    return servers.front();
  }
  return servers[*first];
}

Result<std::vector<std::string>> iceLocalAddresses(const std::vector<std::string>& given) {
  std::vector<std::string> out;
  if (given.empty()) {
    auto ifs = net::Interfaces();
    if (!ifs) return Fail(Wrap(ifs.error(), "ice"));
    for (const auto& i : *ifs) {
      if (!i.up || i.loopback) continue;
      for (const auto& a : i.addrs) {
        if (a.ip.Is4()) out.push_back(a.ip.String());
      }
    }
  } else {
    for (const auto& s : given) {
      auto ip = net::IP::Parse(s);
      if (!ip) return Fail(Errorf("ice: local address {} is not an IP address", Quote(s)));
      if (ip->Is4()) out.push_back(ip->String());  // IPv6 ones are left out: IPv4 only
    }
  }
  // Without an address libnice would gather on every interface, IPv6 too.
  if (out.empty()) return Fail("ice: no local IPv4 address");
  return out;
}

// libnice is loaded by the first agent instead of being linked: with GLib,
// GIO and the thirty-odd libraries they bring it would be a quarter of the
// memory of a server whose cameras never show a secure view. These are the
// calls the agent makes, looked up once; GLib's come through libnice's own
// dependencies. The headers give only the types and constants.
struct NiceAPI {
  decltype(&::g_free) free;
  decltype(&::g_idle_source_new) idle_source_new;
  decltype(&::g_main_context_new) main_context_new;
  decltype(&::g_main_context_pop_thread_default) main_context_pop_thread_default;
  decltype(&::g_main_context_push_thread_default) main_context_push_thread_default;
  decltype(&::g_main_context_unref) main_context_unref;
  decltype(&::g_main_loop_new) main_loop_new;
  decltype(&::g_main_loop_quit) main_loop_quit;
  decltype(&::g_main_loop_run) main_loop_run;
  decltype(&::g_main_loop_unref) main_loop_unref;
  decltype(&::g_object_class_find_property) object_class_find_property;
  decltype(&::g_object_set) object_set;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_signal_connect_data) signal_connect_data;
  decltype(&::g_signal_handlers_disconnect_matched) signal_handlers_disconnect_matched;
  decltype(&::g_slist_append) slist_append;
  decltype(&::g_slist_free) slist_free;
  decltype(&::g_source_attach) source_attach;
  decltype(&::g_source_set_callback) source_set_callback;
  decltype(&::g_source_set_priority) source_set_priority;
  decltype(&::g_source_unref) source_unref;
  decltype(&::nice_address_init) address_init;
  decltype(&::nice_address_ip_version) address_ip_version;
  decltype(&::nice_address_set_from_string) address_set_from_string;
  decltype(&::nice_agent_add_local_address) agent_add_local_address;
  decltype(&::nice_agent_add_stream) agent_add_stream;
  decltype(&::nice_agent_attach_recv) agent_attach_recv;
  decltype(&::nice_agent_gather_candidates) agent_gather_candidates;
  decltype(&::nice_agent_generate_local_candidate_sdp) agent_generate_local_candidate_sdp;
  decltype(&::nice_agent_new_full) agent_new_full;
  decltype(&::nice_agent_parse_remote_candidate_sdp) agent_parse_remote_candidate_sdp;
  decltype(&::nice_agent_peer_candidate_gathering_done) agent_peer_candidate_gathering_done;
  decltype(&::nice_agent_send) agent_send;
  decltype(&::nice_agent_set_local_credentials) agent_set_local_credentials;
  decltype(&::nice_agent_set_remote_candidates) agent_set_remote_candidates;
  decltype(&::nice_agent_set_relay_info) agent_set_relay_info;
  decltype(&::nice_agent_set_remote_credentials) agent_set_remote_credentials;
  decltype(&::nice_candidate_free) candidate_free;
};

template <typename F>
void iceBind(void* lib, const char* name, F& fn, std::string& missing) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr && missing.empty()) missing = name;
  fn = reinterpret_cast<F>(sym);
}

// The loaded library, or what it lacks; loaded once and kept for the life
// of the process (GLib's types cannot be unloaded).
Result<const NiceAPI*> iceNice() {
  static const Result<const NiceAPI*> loaded = []() -> Result<const NiceAPI*> {
    void* lib = dlopen("libnice.so.10", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      return Fail(Error(std::string("ice: libnice isn't available: ") + (why != nullptr ? why : "libnice.so.10")));
    }
    static NiceAPI api{};
    std::string missing;
    iceBind(lib, "g_free", api.free, missing);
    iceBind(lib, "g_idle_source_new", api.idle_source_new, missing);
    iceBind(lib, "g_main_context_new", api.main_context_new, missing);
    iceBind(lib, "g_main_context_pop_thread_default", api.main_context_pop_thread_default, missing);
    iceBind(lib, "g_main_context_push_thread_default", api.main_context_push_thread_default, missing);
    iceBind(lib, "g_main_context_unref", api.main_context_unref, missing);
    iceBind(lib, "g_main_loop_new", api.main_loop_new, missing);
    iceBind(lib, "g_main_loop_quit", api.main_loop_quit, missing);
    iceBind(lib, "g_main_loop_run", api.main_loop_run, missing);
    iceBind(lib, "g_main_loop_unref", api.main_loop_unref, missing);
    iceBind(lib, "g_object_class_find_property", api.object_class_find_property, missing);
    iceBind(lib, "g_object_set", api.object_set, missing);
    iceBind(lib, "g_object_unref", api.object_unref, missing);
    iceBind(lib, "g_signal_connect_data", api.signal_connect_data, missing);
    iceBind(lib, "g_signal_handlers_disconnect_matched", api.signal_handlers_disconnect_matched, missing);
    iceBind(lib, "g_slist_append", api.slist_append, missing);
    iceBind(lib, "g_slist_free", api.slist_free, missing);
    iceBind(lib, "g_source_attach", api.source_attach, missing);
    iceBind(lib, "g_source_set_callback", api.source_set_callback, missing);
    iceBind(lib, "g_source_set_priority", api.source_set_priority, missing);
    iceBind(lib, "g_source_unref", api.source_unref, missing);
    iceBind(lib, "nice_address_init", api.address_init, missing);
    iceBind(lib, "nice_address_ip_version", api.address_ip_version, missing);
    iceBind(lib, "nice_address_set_from_string", api.address_set_from_string, missing);
    iceBind(lib, "nice_agent_add_local_address", api.agent_add_local_address, missing);
    iceBind(lib, "nice_agent_add_stream", api.agent_add_stream, missing);
    iceBind(lib, "nice_agent_attach_recv", api.agent_attach_recv, missing);
    iceBind(lib, "nice_agent_gather_candidates", api.agent_gather_candidates, missing);
    iceBind(lib, "nice_agent_generate_local_candidate_sdp", api.agent_generate_local_candidate_sdp, missing);
    iceBind(lib, "nice_agent_new_full", api.agent_new_full, missing);
    iceBind(lib, "nice_agent_parse_remote_candidate_sdp", api.agent_parse_remote_candidate_sdp, missing);
    iceBind(lib, "nice_agent_peer_candidate_gathering_done", api.agent_peer_candidate_gathering_done, missing);
    iceBind(lib, "nice_agent_send", api.agent_send, missing);
    iceBind(lib, "nice_agent_set_local_credentials", api.agent_set_local_credentials, missing);
    iceBind(lib, "nice_agent_set_remote_candidates", api.agent_set_remote_candidates, missing);
    iceBind(lib, "nice_agent_set_relay_info", api.agent_set_relay_info, missing);
    iceBind(lib, "nice_agent_set_remote_credentials", api.agent_set_remote_credentials, missing);
    iceBind(lib, "nice_candidate_free", api.candidate_free, missing);
    if (!missing.empty()) return Fail(Error("ice: libnice isn't available: no " + missing));
    return &api;
  }();
  return loaded;
}

using NiceCandidatePtr = std::unique_ptr<NiceCandidate, decltype(&::nice_candidate_free)>;

}  // namespace

// Locks, in the order they are taken: life (shared by every member that
// calls libnice, exclusive only while Close marks the agent closed), then
// remote_mu, then mu. libnice emits its signals on whichever task released
// its lock (often the caller of a member), so the signal handlers take only
// mu and queue what they tell the user onto the agent's context: callbacks
// then all run on the agent's task, in the order they were queued.
struct ICEAgent::Impl {
  explicit Impl(const NiceAPI& api) : n(api) {}

  // Fixed after construction.
  const NiceAPI& n;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  NiceAgent* agent = nullptr;
  guint stream = 0;
  std::string ufrag;
  std::string pwd;
  std::thread::id task_id;
  std::jthread task;
  std::size_t receive_mtu = 0;

  // Serialises Close, so a second caller returns only once the first is done.
  std::mutex close_mu;
  std::shared_mutex life;
  // Guarded by life.
  bool closed = false;

  std::mutex remote_mu;
  // Guarded by remote_mu. Remote candidates wait here until both Gather and
  // SetRemoteCredentials have been called.
  bool gathering = false;
  bool have_remote_creds = false;
  std::string remote_ufrag;
  std::string remote_pwd;
  std::vector<NiceCandidatePtr> pending;
  std::size_t remote_count = 0;
  bool remote_done = false;
  bool remote_done_told = false;

  mutable std::mutex mu;
  // Guarded by mu.
  std::function<void(const std::string&)> on_candidate;
  std::function<void()> on_gathering_done;
  std::function<void(ICEState)> on_state;
  std::function<void(std::span<const std::uint8_t>)> on_receive;
  std::vector<std::string> local_candidates;
  ICEState state = ICEState::kNew;

  std::atomic<bool> selected{false};

  ~Impl() { release(); }

  // Frees the GLib side; the task must have ended (or never started).
  void release() {
    if (agent != nullptr) {
      if (stream != 0) (void)n.agent_attach_recv(agent, stream, kICEComponent, ctx, nullptr, nullptr);
      n.signal_handlers_disconnect_matched(agent, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
      n.object_unref(agent);
      agent = nullptr;
    }
    pending.clear();
    if (loop != nullptr) {
      n.main_loop_unref(loop);
      loop = nullptr;
    }
    if (ctx != nullptr) {
      // Events still queued are destroyed unrun with the context.
      n.main_context_unref(ctx);
      ctx = nullptr;
    }
  }

  // Runs fn on the agent's task after what is already queued. Never runs it
  // once Close has stopped the loop.
  void post(std::function<void()> fn) const {
    auto box = std::make_unique<std::function<void()>>(std::move(fn));
    GSource* s = n.idle_source_new();
    // Socket sources run at the default priority: an idle priority would
    // starve these behind a steady stream of datagrams.
    n.source_set_priority(s, G_PRIORITY_DEFAULT);
    n.source_set_callback(
        s,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        box.release(),
        [](gpointer p) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(p)); });
    n.source_attach(s, ctx);
    n.source_unref(s);
  }

  void setStateLocked(ICEState next) {
    if (state == next || state == ICEState::kClosed) return;
    state = next;
    post([this, next] {
      std::function<void(ICEState)> fn;
      {
        std::lock_guard l(mu);
        fn = on_state;
      }
      if (fn) fn(next);
    });
  }

  // Hands queued remote candidates (and the end of them) to libnice once it
  // can pair them. Caller holds life shared and remote_mu.
  void flushRemoteLocked() {
    if (!gathering || !have_remote_creds) return;
    if (!pending.empty()) {
      GSList* list = nullptr;
      for (auto& c : pending) list = n.slist_append(list, c.get());
      (void)n.agent_set_remote_candidates(agent, stream, kICEComponent, list);
      n.slist_free(list);
      pending.clear();
    }
    if (remote_done && !remote_done_told) {
      remote_done_told = true;
      (void)n.agent_peer_candidate_gathering_done(agent, stream);
    }
  }

  static void onNewCandidate(NiceAgent* agent, NiceCandidate* c, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (c->stream_id != self->stream || c->component_id != kICEComponent ||
        c->transport != NICE_CANDIDATE_TRANSPORT_UDP || self->n.address_ip_version(&c->addr) != 4) {
      return;
    }
    gchar* sdp = self->n.agent_generate_local_candidate_sdp(agent, c);
    if (sdp == nullptr) return;
    std::string line(sdp);
    self->n.free(sdp);
    if (line.starts_with("a=")) line.erase(0, 2);
    std::lock_guard l(self->mu);
    self->local_candidates.push_back(line);
    self->post([self, line] {
      std::function<void(const std::string&)> fn;
      {
        std::lock_guard l2(self->mu);
        fn = self->on_candidate;
      }
      if (fn) fn(line);
    });
  }

  static void onGatheringDone(NiceAgent*, guint stream_id, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (stream_id != self->stream) return;
    std::lock_guard l(self->mu);
    self->post([self] {
      std::function<void()> fn;
      {
        std::lock_guard l2(self->mu);
        fn = self->on_gathering_done;
      }
      if (fn) fn();
    });
  }

  // libnice's component states in ours. Once connected, a fall back to
  // connecting only means new pairs are being checked and is not shown; a
  // failure then is a drop, shown as kDisconnected before kFailed (libnice
  // does not recover a failed component on its own).
  static void onComponentState(NiceAgent*, guint stream_id, guint component, guint nice_state, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (stream_id != self->stream || component != kICEComponent) return;
    std::lock_guard l(self->mu);
    const bool was_up = self->state == ICEState::kConnected;
    switch (nice_state) {
      case NICE_COMPONENT_STATE_GATHERING:
      case NICE_COMPONENT_STATE_CONNECTING:
        if (self->state == ICEState::kNew) self->setStateLocked(ICEState::kChecking);
        break;
      case NICE_COMPONENT_STATE_CONNECTED:
      case NICE_COMPONENT_STATE_READY:
        self->setStateLocked(ICEState::kConnected);
        break;
      case NICE_COMPONENT_STATE_DISCONNECTED:
        if (was_up) self->setStateLocked(ICEState::kDisconnected);
        break;
      case NICE_COMPONENT_STATE_FAILED:
        self->selected = false;
        if (was_up) self->setStateLocked(ICEState::kDisconnected);
        self->setStateLocked(ICEState::kFailed);
        break;
      default:
        break;
    }
  }

  static void onSelectedPair(NiceAgent*, guint stream_id, guint component, NiceCandidate*, NiceCandidate*,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (stream_id == self->stream && component == kICEComponent) self->selected = true;
  }

  static void onReceive(NiceAgent*, guint, guint component, guint len, gchar* buf, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (component != kICEComponent) return;
    if (self->receive_mtu != 0 && len > self->receive_mtu) return;
    std::function<void(std::span<const std::uint8_t>)> fn;
    {
      std::lock_guard l(self->mu);
      fn = self->on_receive;
    }
    if (fn) fn({reinterpret_cast<const std::uint8_t*>(buf), len});
  }
};

Result<std::unique_ptr<ICEAgent>> ICEAgent::New(const ICEConfig& cfg) {
  auto api = iceNice();
  if (!api) return Fail(api.error());
  const NiceAPI& n = **api;
  auto locals = iceLocalAddresses(cfg.LocalAddresses);
  if (!locals) return Fail(locals.error());
  const iceServerSet servers = iceUsableServers(cfg);
  const std::optional<iceEndpoint> stun = iceSTUNServer(servers.stun);
  auto ufrag = iceRandomText(8);
  if (!ufrag) return Fail(ufrag.error());
  auto pwd = iceRandomText(24);
  if (!pwd) return Fail(pwd.error());

  auto impl = std::make_unique<Impl>(n);
  impl->ufrag = *ufrag;
  impl->pwd = *pwd;
  impl->receive_mtu = cfg.ReceiveMTU;
  impl->ctx = n.main_context_new();
  impl->loop = n.main_loop_new(impl->ctx, FALSE);
  // Trickle: checks do not fail for want of candidates until the peer says
  // it has sent them all. Regular nomination, as RFC 8445 has it. Consent
  // checks (RFC 7675) on the selected pair: without them a viewer that
  // vanished would be sent media for ever, and its drop never seen.
  impl->agent = n.agent_new_full(
      impl->ctx, NICE_COMPATIBILITY_RFC5245,
      static_cast<NiceAgentOption>(NICE_AGENT_OPTION_ICE_TRICKLE | NICE_AGENT_OPTION_REGULAR_NOMINATION |
                                   NICE_AGENT_OPTION_CONSENT_FRESHNESS));
  if (impl->agent == nullptr) return Fail("ice: cannot make the agent");
  n.object_set(impl->agent, "ice-tcp", FALSE, "ice-udp", TRUE, "controlling-mode", cfg.Controlling ? TRUE : FALSE,
               nullptr);
  // Only present when libnice was built with UPnP.
  if (n.object_class_find_property(G_OBJECT_GET_CLASS(impl->agent), "upnp") != nullptr) {
    n.object_set(impl->agent, "upnp", FALSE, nullptr);
  }
  if (stun) {
    n.object_set(impl->agent, "stun-server", stun->ip.c_str(), "stun-server-port", guint{stun->port}, nullptr);
  }
  for (const auto& a : *locals) {
    NiceAddress addr;
    n.address_init(&addr);
    if (!n.address_set_from_string(&addr, a.c_str()) || !n.agent_add_local_address(impl->agent, &addr)) {
      return Fail(Errorf("ice: cannot use local address {}", a));
    }
  }
  impl->stream = n.agent_add_stream(impl->agent, 1);
  if (impl->stream == 0) return Fail("ice: cannot add the stream");
  if (!n.agent_set_local_credentials(impl->agent, impl->stream, impl->ufrag.c_str(), impl->pwd.c_str())) {
    return Fail("ice: cannot set the local credentials");
  }
  for (const iceRelay& r : servers.relays) {
    if (!n.agent_set_relay_info(impl->agent, impl->stream, kICEComponent, r.at.ip.c_str(), r.at.port,
                                r.username.c_str(), r.password.c_str(), r.type)) {
      DefaultLogger().Printf("ice: TURN server {}:{} refused by libnice; left out", r.at.ip, r.at.port);
    }
  }
  Impl* raw = impl.get();
  auto onSignal = [&](const char* signal, GCallback fn) {
    n.signal_connect_data(impl->agent, signal, fn, raw, nullptr, GConnectFlags{});
  };
  onSignal("new-candidate-full", G_CALLBACK(&Impl::onNewCandidate));
  onSignal("candidate-gathering-done", G_CALLBACK(&Impl::onGatheringDone));
  onSignal("component-state-changed", G_CALLBACK(&Impl::onComponentState));
  onSignal("new-selected-pair-full", G_CALLBACK(&Impl::onSelectedPair));
  if (!n.agent_attach_recv(impl->agent, impl->stream, kICEComponent, impl->ctx, &Impl::onReceive, raw)) {
    return Fail("ice: cannot attach the receiver");
  }

  std::function<void()> run = [raw] {
    raw->n.main_context_push_thread_default(raw->ctx);
    raw->n.main_loop_run(raw->loop);
    raw->n.main_context_pop_thread_default(raw->ctx);
  };
  auto task = TryGo("ice agent", run);
  if (!task) return Fail(Wrap(task.error(), "ice"));
  impl->task_id = task->get_id();
  impl->task = std::move(*task);
  return std::unique_ptr<ICEAgent>(new ICEAgent(std::move(impl)));
}

ICEAgent::ICEAgent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ICEAgent::~ICEAgent() { Close(); }

std::string ICEAgent::LocalUfrag() const { return impl_->ufrag; }
std::string ICEAgent::LocalPassword() const { return impl_->pwd; }

void ICEAgent::OnCandidate(std::function<void(const std::string&)> fn) {
  std::lock_guard l(impl_->mu);
  impl_->on_candidate = std::move(fn);
}
void ICEAgent::OnGatheringDone(std::function<void()> fn) {
  std::lock_guard l(impl_->mu);
  impl_->on_gathering_done = std::move(fn);
}
void ICEAgent::OnState(std::function<void(ICEState)> fn) {
  std::lock_guard l(impl_->mu);
  impl_->on_state = std::move(fn);
}
void ICEAgent::OnReceive(std::function<void(std::span<const std::uint8_t>)> fn) {
  std::lock_guard l(impl_->mu);
  impl_->on_receive = std::move(fn);
}

Result<void> ICEAgent::Gather() {
  Impl& d = *impl_;
  std::shared_lock life(d.life);
  if (d.closed) return Fail("ice: closed");
  std::lock_guard l(d.remote_mu);
  if (d.gathering) return {};
  if (!d.n.agent_gather_candidates(d.agent, d.stream)) return Fail("ice: gathering did not start");
  d.gathering = true;
  d.flushRemoteLocked();
  return {};
}

std::vector<std::string> ICEAgent::LocalCandidates() const {
  std::lock_guard l(impl_->mu);
  return impl_->local_candidates;
}

void ICEAgent::SetControlling(bool controlling) {
  Impl& d = *impl_;
  std::shared_lock life(d.life);
  if (d.closed) return;
  d.n.object_set(d.agent, "controlling-mode", controlling ? TRUE : FALSE, nullptr);
}

Result<void> ICEAgent::SetRemoteCredentials(const std::string& ufrag, const std::string& pwd) {
  // Lengths as ICE bounds them; the upper bound also keeps a hostile offer
  // from growing every check we send.
  if (ufrag.size() < 4 || ufrag.size() > 256 || !iceCharsOnly(ufrag)) {
    return Fail(Errorf("ice: remote ufrag of {} characters refused", ufrag.size()));
  }
  if (pwd.size() < 22 || pwd.size() > 256 || !iceCharsOnly(pwd)) {
    return Fail(Errorf("ice: remote password of {} characters refused", pwd.size()));
  }
  Impl& d = *impl_;
  std::shared_lock life(d.life);
  if (d.closed) return Fail("ice: closed");
  std::lock_guard l(d.remote_mu);
  if (d.have_remote_creds) {
    if (d.remote_ufrag == ufrag && d.remote_pwd == pwd) return {};
    return Fail("ice: remote credentials already set");
  }
  if (!d.n.agent_set_remote_credentials(d.agent, d.stream, ufrag.c_str(), pwd.c_str())) {
    return Fail("ice: remote credentials refused");
  }
  d.have_remote_creds = true;
  d.remote_ufrag = ufrag;
  d.remote_pwd = pwd;
  d.flushRemoteLocked();
  return {};
}

Result<void> ICEAgent::AddRemoteCandidate(const std::string& line) {
  auto sdp = iceCheckRemoteCandidate(line);
  if (!sdp) return Fail(sdp.error());
  Impl& d = *impl_;
  std::shared_lock life(d.life);
  if (d.closed) return Fail("ice: closed");
  NiceCandidatePtr c(d.n.agent_parse_remote_candidate_sdp(d.agent, d.stream, sdp->c_str()), d.n.candidate_free);
  if (!c) return Fail(Errorf("ice: candidate {} not understood", Quote(line)));
  // RTCP shares the one component; a candidate for a second one is of no use.
  if (c->component_id != kICEComponent) return {};
  std::lock_guard l(d.remote_mu);
  if (d.remote_count >= kICEMaxRemoteCandidates) {
    return Fail(Errorf("ice: more than {} remote candidates", kICEMaxRemoteCandidates));
  }
  ++d.remote_count;
  d.pending.push_back(std::move(c));
  d.flushRemoteLocked();
  return {};
}

void ICEAgent::RemoteGatheringDone() {
  Impl& d = *impl_;
  std::shared_lock life(d.life);
  if (d.closed) return;
  std::lock_guard l(d.remote_mu);
  d.remote_done = true;
  d.flushRemoteLocked();
}

Result<void> ICEAgent::Send(std::span<const std::uint8_t> datagram) {
  if (datagram.size() > kICEMaxDatagram) {
    return Fail(Errorf("ice: datagram of {} bytes, at most {}", datagram.size(), kICEMaxDatagram));
  }
  Impl& d = *impl_;
  std::shared_lock life(d.life);
  if (d.closed) return Fail("ice: closed");
  if (!d.selected) return Fail("ice: not connected");
  gint sent = d.n.agent_send(d.agent, d.stream, kICEComponent, static_cast<guint>(datagram.size()),
                           reinterpret_cast<const gchar*>(datagram.data()));
  if (sent < 0 || static_cast<std::size_t>(sent) != datagram.size()) return Fail("ice: send failed");
  return {};
}

void ICEAgent::Close() {
  Impl& d = *impl_;
  if (std::this_thread::get_id() == d.task_id) {
    // From a callback: the task cannot wait for itself. Stop the loop after
    // this dispatch; the destructor (or a Close elsewhere) finishes.
    {
      std::unique_lock life(d.life);
      d.closed = true;
    }
    d.n.main_loop_quit(d.loop);
    return;
  }
  std::lock_guard closing(d.close_mu);
  if (d.agent == nullptr) return;
  {
    std::unique_lock life(d.life);
    d.closed = true;
  }
  {
    std::lock_guard l(d.mu);
    d.setStateLocked(ICEState::kClosed);
  }
  // Quitting through the queue (not quitting the loop here) also works when
  // the loop has not started running yet, and lets the kClosed callback run.
  d.post([&d] { d.n.main_loop_quit(d.loop); });
  if (d.task.joinable()) d.task.join();
  d.release();
}

}  // namespace platform::webrtc
