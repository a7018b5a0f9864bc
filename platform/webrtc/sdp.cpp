#include "platform/webrtc/sdp.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/error.h"
#include "platform/strings.h"
#include "platform/webrtc/types.h"

namespace platform::webrtc::sdp {

namespace {

constexpr std::string_view kMidURI = "urn:ietf:params:rtp-hdrext:sdes:mid";
constexpr std::string_view kRIDURI = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";

std::vector<std::string_view> splitOn(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

// The space-separated words of s, empty words (double spaces) dropped.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::string_view w : splitOn(s, ' ')) {
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// A decimal number of at most max, nothing else.
std::optional<std::uint32_t> decimal(std::string_view s, std::uint32_t max) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > max) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// "m=<kind> <port>[/<count>] <proto> <format>..."; the count of a port range
// is not kept (WebRTC peers never send one).
std::optional<Media> parseMediaLine(std::string_view value) {
  std::vector<std::string_view> w = words(value);
  if (w.size() < 4) return std::nullopt;
  std::string_view port = w[1].substr(0, w[1].find('/'));
  if (port.size() < w[1].size() && !decimal(w[1].substr(port.size() + 1), 0xffff)) return std::nullopt;
  std::optional<std::uint32_t> p = decimal(port, 0xffff);
  if (!p) return std::nullopt;
  Media m;
  m.Kind = std::string(w[0]);
  m.Port = static_cast<std::uint16_t>(*p);
  m.Proto = std::string(w[2]);
  for (std::size_t i = 3; i < w.size(); ++i) m.Formats.emplace_back(w[i]);
  return m;
}

Attribute attributeOf(std::string_view value) {
  std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return {std::string(value), ""};
  return {std::string(value.substr(0, colon)), std::string(value.substr(colon + 1))};
}

void writeAttribute(std::string& out, const Attribute& a) {
  out += "a=";
  out += a.Key;
  if (!a.Value.empty()) {
    out += ':';
    out += a.Value;
  }
  out += "\r\n";
}

std::string_view kindOf(std::string_view mime) { return mime.substr(0, mime.find('/')); }
std::string_view nameOf(std::string_view mime) {
  std::size_t slash = mime.find('/');
  return slash == std::string_view::npos ? mime : mime.substr(slash + 1);
}

std::vector<std::string_view> valuesOf(const std::vector<Attribute>& attrs, std::string_view key) {
  std::vector<std::string_view> out;
  for (const Attribute& a : attrs) {
    if (a.Key == key) out.push_back(a.Value);
  }
  return out;
}

bool has(const std::vector<Attribute>& attrs, std::string_view key) {
  return std::any_of(attrs.begin(), attrs.end(), [&](const Attribute& a) { return a.Key == key; });
}

struct RtpMap {
  std::string_view Name;
  std::uint32_t ClockRate = 0;
  std::uint16_t Channels = 0;  // 0: not given
};

// "<name>/<clock rate>[/<channels>]"
std::optional<RtpMap> parseRtpMap(std::string_view s) {
  std::vector<std::string_view> parts = splitOn(s, '/');
  if (parts.size() < 2 || parts.size() > 3 || parts[0].empty()) return std::nullopt;
  std::optional<std::uint32_t> clock = decimal(parts[1], 0xffffffffu);
  std::optional<std::uint32_t> channels = parts.size() == 3 ? decimal(parts[2], 0xffff) : 0u;
  if (!clock || !channels) return std::nullopt;
  return RtpMap{parts[0], *clock, static_cast<std::uint16_t>(*channels)};
}

// The format parameters as a sorted list of lower-case "key=value" items,
// so that order and case do not stop two equal sets from comparing equal.
std::vector<std::string> fmtpSet(std::string_view fmtp) {
  std::vector<std::string> out;
  for (std::string_view item : splitOn(fmtp, ';')) {
    std::string t = ToLowerASCII(TrimSpace(item));
    if (!t.empty()) out.push_back(std::move(t));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One RTP payload type a section lists, with its rtpmap and fmtp.
struct Offered {
  std::uint8_t PayloadType = 0;
  RtpMap Map;
  std::vector<std::string> Fmtp;  // as fmtpSet gives it
};

// The section's RTP payload types in its order of preference, each once,
// those without a well-formed rtpmap left out. One pass over the section,
// however many formats and attributes a hostile peer writes.
std::vector<Offered> offeredOf(const Media& m) {
  std::optional<RtpMap> maps[128];
  std::string_view fmtps[128];
  bool mapped[128] = {}, withFmtp[128] = {};
  for (const Attribute& a : m.Attributes) {
    if (a.Key != "rtpmap" && a.Key != "fmtp") continue;
    std::string_view v = a.Value;
    std::size_t space = v.find(' ');
    if (space == std::string_view::npos) continue;
    std::optional<std::uint32_t> pt = decimal(v.substr(0, space), 127);
    if (!pt) continue;
    std::string_view rest = v.substr(space + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (a.Key == "rtpmap" && !mapped[*pt]) {
      mapped[*pt] = true;
      maps[*pt] = parseRtpMap(rest);
    } else if (a.Key == "fmtp" && !withFmtp[*pt]) {
      withFmtp[*pt] = true;
      fmtps[*pt] = rest;
    }
  }
  std::vector<Offered> out;
  bool listed[128] = {};
  for (const std::string& f : m.Formats) {
    std::optional<std::uint32_t> pt = decimal(f, 127);
    if (!pt || listed[*pt] || !maps[*pt]) continue;
    listed[*pt] = true;
    out.push_back({static_cast<std::uint8_t>(*pt), *maps[*pt], fmtpSet(fmtps[*pt])});
  }
  return out;
}

// Audio without a channel count in its rtpmap has one channel; video has
// no channel count at all.
bool sameChannels(std::string_view kind, std::uint16_t ours, std::uint16_t theirs) {
  if (kind != "audio") return true;
  return std::max<std::uint16_t>(ours, 1) == std::max<std::uint16_t>(theirs, 1);
}

// The payload type under which a section of the given kind offers codec c
// (same kind, name without case, clock rate and channels), or none. Among
// several, the one with the same format parameters wins, else the first.
std::optional<std::uint8_t> matchCodec(std::string_view kind, const std::vector<Offered>& offered, const Codec& c) {
  if (!EqualFoldASCII(kindOf(c.MimeType), kind)) return std::nullopt;
  std::optional<std::uint8_t> first;
  const std::vector<std::string> ours = fmtpSet(c.Fmtp);
  for (const Offered& o : offered) {
    if (!EqualFoldASCII(o.Map.Name, nameOf(c.MimeType)) || o.Map.ClockRate != c.ClockRate ||
        !sameChannels(kind, c.Channels, o.Map.Channels)) {
      continue;
    }
    if (o.Fmtp == ours) return o.PayloadType;
    if (!first) first = o.PayloadType;
  }
  return first;
}

// The rtcp-fb values the section gives payload type pt, "*" ones included,
// each once.
std::vector<std::string> feedbackOf(const Media& m, std::string_view pt) {
  std::vector<std::string> out;
  for (std::string_view v : valuesOf(m.Attributes, "rtcp-fb")) {
    std::size_t space = v.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view head = v.substr(0, space);
    if (head != pt && head != "*") continue;
    std::string fb(TrimSpace(v.substr(space + 1)));
    if (!fb.empty() && std::find(out.begin(), out.end(), fb) == out.end()) out.push_back(std::move(fb));
  }
  return out;
}

// The extmap ID the section gives uri, 0: none. "a=extmap:<id>[/<dir>] <uri> ...".
int extensionOf(const Media& m, std::string_view uri) {
  for (std::string_view v : valuesOf(m.Attributes, "extmap")) {
    std::vector<std::string_view> w = words(v);
    if (w.size() < 2 || w[1] != uri) continue;
    std::optional<std::uint32_t> id = decimal(w[0].substr(0, w[0].find('/')), 255);
    if (id && *id >= 1) return static_cast<int>(*id);
  }
  return 0;
}

// A section with port 0 is refused, unless it rides in a BUNDLE group.
bool portRefused(const Media& m) { return m.Port == 0 && !has(m.Attributes, "bundle-only"); }

bool isRTP(const Media& m) { return m.Kind == "audio" || m.Kind == "video"; }

// A transport attribute of the description: from the first section that is
// not refused and has it, else from the session level.
std::optional<std::string> transportValue(const Description& d, const std::string& key) {
  for (const Media& m : d.Media) {
    if (portRefused(m)) continue;
    if (std::optional<std::string> v = Find(m.Attributes, key)) return v;
  }
  return Find(d.Attributes, key);
}

// The mids of the description's first BUNDLE group, or none.
std::optional<std::vector<std::string_view>> bundleOf(const Description& d) {
  for (std::string_view g : valuesOf(d.Attributes, "group")) {
    std::vector<std::string_view> w = words(g);
    if (!w.empty() && w[0] == "BUNDLE") return std::vector<std::string_view>(w.begin() + 1, w.end());
  }
  return std::nullopt;
}

bool contains(const std::vector<std::string_view>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string directionOf(const Media& m) {
  for (const Attribute& a : m.Attributes) {
    if (a.Key == "sendrecv" || a.Key == "sendonly" || a.Key == "recvonly" || a.Key == "inactive") return a.Key;
  }
  return "sendrecv";
}

// The rtpmap, fmtp and rtcp-fb lines of one codec. Opus is always written
// with two channels, whatever the encoder sends.
void writeCodec(std::vector<Attribute>& a, const std::string& kind, const Codec& c,
                const std::vector<std::string>& feedback) {
  std::string pt = fmt::format("{}", c.PayloadType);
  std::string name(nameOf(c.MimeType));
  std::string rtpmap = fmt::format("{} {}/{}", pt, name, c.ClockRate);
  if (EqualFoldASCII(name, "opus")) {
    rtpmap += "/2";
  } else if (kind == "audio" && c.Channels > 1) {
    rtpmap += fmt::format("/{}", c.Channels);
  }
  a.push_back({"rtpmap", rtpmap});
  if (!c.Fmtp.empty()) a.push_back({"fmtp", pt + " " + c.Fmtp});
  for (const std::string& fb : feedback) a.push_back({"rtcp-fb", pt + " " + fb});
}

// The description an offer or an answer is put together in.
struct Builder {
  Description d;

  void session(const LocalTransport& local, const std::vector<std::string>& mids,
               const std::vector<std::string>& streams) {
    d.SessionLines = {"v=0", fmt::format("o=- {} {} IN IP4 127.0.0.1", local.SessionID, local.Version), "s=-",
                      "t=0 0"};
    if (std::any_of(mids.begin(), mids.end(), [](const std::string& m) { return !m.empty(); })) {
      std::string group = "BUNDLE";
      for (const std::string& mid : mids) {
        if (!mid.empty()) group += " " + mid;
      }
      d.Attributes.push_back({"group", group});
    }
    std::string wms = "WMS";
    for (const std::string& s : streams) wms += " " + s;
    d.Attributes.push_back({"msid-semantic", wms});
  }

  // A section for track t with codec c (its payload type the one to write),
  // in direction dir, listing the further codecs more after c. The
  // candidates go into the first section only.
  Media& sending(const std::string& kind, const std::string& proto, const Codec& c, const LocalTrack& t,
                 const std::string& mid, const std::string& setup, const LocalTransport& local,
                 const std::vector<std::string>& feedback, const std::string& dir = "sendonly",
                 const std::vector<Codec>& more = {}) {
    Media& m = d.Media.emplace_back();
    m.Kind = kind;
    m.Port = 9;
    m.Proto = proto;
    std::string pt = fmt::format("{}", c.PayloadType);
    m.Formats = {pt};
    for (const Codec& x : more) m.Formats.push_back(fmt::format("{}", x.PayloadType));
    m.Lines = {"c=IN IP4 0.0.0.0"};
    auto& a = m.Attributes;
    a.push_back({"rtcp", "9 IN IP4 0.0.0.0"});
    if (!candidatesWritten_) {
      for (const std::string& cand : local.Candidates) {
        std::string_view v = cand;
        if (v.starts_with("a=")) v.remove_prefix(2);
        if (v.starts_with("candidate:")) v.remove_prefix(10);
        a.push_back({"candidate", std::string(v)});
      }
      if (local.GatheringDone) a.push_back({"end-of-candidates", ""});
      candidatesWritten_ = true;
    }
    a.push_back({"ice-ufrag", local.Ufrag});
    a.push_back({"ice-pwd", local.Password});
    a.push_back({"ice-options", "trickle"});
    a.push_back({"fingerprint", local.FingerprintAlgorithm + " " + local.Fingerprint});
    a.push_back({"setup", setup});
    // A legacy offer without mids gets none back, and no BUNDLE group.
    if (!mid.empty()) a.push_back({"mid", mid});
    const bool sends = dir != "recvonly";
    a.push_back({dir, ""});
    if (sends) a.push_back({"msid", t.StreamID + " " + t.TrackID});
    a.push_back({"rtcp-mux", ""});
    a.push_back({"rtcp-rsize", ""});
    writeCodec(a, kind, c, feedback);
    for (const Codec& x : more) writeCodec(a, kind, x, x.Feedback);
    if (sends) {
      a.push_back({"ssrc", fmt::format("{} cname:{}", t.SSRC, t.CName)});
      a.push_back({"ssrc", fmt::format("{} msid:{} {}", t.SSRC, t.StreamID, t.TrackID)});
    }
    return m;
  }

 private:
  bool candidatesWritten_ = false;
};

void addStream(std::vector<std::string>& streams, const std::string& s) {
  if (!s.empty() && std::find(streams.begin(), streams.end(), s) == streams.end()) streams.push_back(s);
}

}  // namespace

Result<Description> Parse(const std::string& text) {
  if (text.size() > kMaxBytes) {
    return Fail(fmt::format("sdp: {} bytes, more than the {} allowed", text.size(), kMaxBytes));
  }
  std::vector<std::string_view> lines = splitOn(text, '\n');
  Description d;
  std::size_t count = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blank lines (a text ending in a line break, or two) carry nothing.
    if (line.empty()) continue;
    if (++count > kMaxLines) return Fail(fmt::format("sdp: more than {} lines", kMaxLines));
    std::size_t n = i + 1;
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
      return Fail(fmt::format("sdp: line {}: not a type=value line", n));
    }
    if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
      return Fail(fmt::format("sdp: line {}: a CR or NUL inside the line", n));
    }
    if (count == 1 && line[0] != 'v') return Fail("sdp: the description does not start with v=");
    std::string_view value = line.substr(2);
    switch (line[0]) {
      case 'm': {
        if (d.Media.size() == kMaxMedia) return Fail(fmt::format("sdp: more than {} media sections", kMaxMedia));
        std::optional<Media> m = parseMediaLine(value);
        if (!m) return Fail(fmt::format("sdp: line {}: bad m= line {}", n, Quote(value)));
        d.Media.push_back(std::move(*m));
        break;
      }
      case 'a':
        (d.Media.empty() ? d.Attributes : d.Media.back().Attributes).push_back(attributeOf(value));
        break;
      default:
        (d.Media.empty() ? d.SessionLines : d.Media.back().Lines).emplace_back(line);
        break;
    }
  }
  if (count == 0) return Fail("sdp: the description does not start with v=");
  return d;
}

std::string Write(const Description& d) {
  std::string out;
  for (const std::string& l : d.SessionLines) out += l + "\r\n";
  for (const Attribute& a : d.Attributes) writeAttribute(out, a);
  for (const Media& m : d.Media) {
    out += fmt::format("m={} {} {}", m.Kind, m.Port, m.Proto);
    for (const std::string& f : m.Formats) out += " " + f;
    out += "\r\n";
    for (const std::string& l : m.Lines) out += l + "\r\n";
    for (const Attribute& a : m.Attributes) writeAttribute(out, a);
  }
  return out;
}

std::optional<std::string> Find(const std::vector<Attribute>& attrs, const std::string& key) {
  for (const Attribute& a : attrs) {
    if (a.Key == key) return a.Value;
  }
  return std::nullopt;
}

std::string BuildOffer(const LocalTransport& local, const std::vector<LocalTrack>& tracks) {
  std::vector<std::string> mids, streams;
  for (const LocalTrack& t : tracks) {
    mids.push_back(t.Mid);
    addStream(streams, t.StreamID);
  }
  Builder b;
  b.session(local, mids, streams);
  for (const LocalTrack& t : tracks) {
    (void)b.sending(std::string(kindOf(t.Codec.MimeType)), "UDP/TLS/RTP/SAVPF", t.Codec, t, t.Mid,
                    local.Setup.empty() ? "actpass" : local.Setup, local, t.Codec.Feedback, t.Direction, t.More);
  }
  return Write(b.d);
}

Result<std::string> BuildAnswer(const Description& offer, const LocalTransport& local,
                                const std::vector<LocalTrack>& tracks) {
  // Our DTLS role: the opposite of a fixed remote one; on actpass (or none)
  // the one this side asks for, active unless it says passive.
  std::string setup = local.Setup == "passive" ? "passive" : "active";
  if (std::optional<std::string> theirs = transportValue(offer, "setup")) {
    if (*theirs == "active") {
      setup = "passive";
    } else if (*theirs == "passive") {
      setup = "active";
    } else if (*theirs != "actpass") {
      return Fail(fmt::format("sdp: the offer's setup {} is none of actpass, active, passive", Quote(*theirs)));
    }
  }
  // One transport serves every section: only the sections of the offer's
  // BUNDLE group can share it, or the first section alone without a group.
  std::optional<std::vector<std::string_view>> bundle = bundleOf(offer);

  struct Pick {
    std::size_t Track;
    webrtc::Codec Codec;
  };
  std::vector<std::optional<Pick>> picks(offer.Media.size());
  std::vector<bool> used(tracks.size(), false);
  std::vector<std::string> mids, streams;
  for (std::size_t i = 0; i < offer.Media.size(); ++i) {
    const Media& m = offer.Media[i];
    std::string dir = directionOf(m);
    const bool theyReceive = dir == "sendrecv" || dir == "recvonly";
    const bool theySend = dir == "sendrecv" || dir == "sendonly";
    if (!isRTP(m) || portRefused(m) || (!theyReceive && !theySend)) continue;
    std::string mid = Find(m.Attributes, "mid").value_or("");
    bool bundled = bundle ? contains(*bundle, mid) : mids.empty();
    if (!bundled) continue;
    const std::vector<Offered> offered = offeredOf(m);
    for (std::size_t t = 0; t < tracks.size() && !picks[i]; ++t) {
      // A receive-only track takes a section the remote sends on; the others
      // one it receives on.
      const bool receiver = tracks[t].Direction == "recvonly";
      if (used[t] || (receiver ? !theySend : !theyReceive)) continue;
      std::optional<std::uint8_t> pt = matchCodec(m.Kind, offered, tracks[t].Codec);
      if (!pt) continue;
      Codec c = tracks[t].Codec;
      c.PayloadType = *pt;
      picks[i] = Pick{t, std::move(c)};
      used[t] = true;
      mids.push_back(mid);
      addStream(streams, tracks[t].StreamID);
    }
  }

  Builder b;
  b.session(local, mids, streams);
  for (std::size_t i = 0; i < offer.Media.size(); ++i) {
    const Media& om = offer.Media[i];
    std::optional<std::string> mid = Find(om.Attributes, "mid");
    if (!picks[i]) {
      // Refused: port 0, the offer's formats kept so the m-line stays
      // well formed, and nothing of a transport.
      Media& m = b.d.Media.emplace_back();
      m.Kind = om.Kind;
      m.Proto = om.Proto;
      m.Formats = om.Formats;
      m.Lines = {"c=IN IP4 0.0.0.0"};
      if (mid && !mid->empty()) m.Attributes.push_back({"mid", *mid});
      if (isRTP(om)) m.Attributes.push_back({"inactive", ""});
      // Some peers read the SCTP port of a data section even when it is
      // refused, and fail the whole answer without one.
      if (std::optional<std::string> port = Find(om.Attributes, "sctp-port")) {
        m.Attributes.push_back({"sctp-port", *port});
      }
      continue;
    }
    const LocalTrack& t = tracks[picks[i]->Track];
    const Codec& c = picks[i]->Codec;
    // Only the feedback the offer lists for that payload type.
    std::vector<std::string> theirs = feedbackOf(om, fmt::format("{}", c.PayloadType));
    std::vector<std::string> feedback;
    for (const std::string& fb : c.Feedback) {
      if (std::find(theirs.begin(), theirs.end(), fb) != theirs.end()) feedback.push_back(fb);
    }
    Media& m = b.sending(om.Kind, om.Proto, c, t, mid.value_or(""), setup, local, feedback,
                         t.Direction == "recvonly" ? "recvonly" : "sendonly");
    if (!has(om.Attributes, "rtcp-rsize")) {
      std::erase_if(m.Attributes, [](const Attribute& a) { return a.Key == "rtcp-rsize"; });
    }
    // The mid header extension is kept when offered, so the remote can tell
    // the bundled streams apart before it learns their SSRCs.
    if (int id = extensionOf(om, kMidURI)) {
      auto at = std::find_if(m.Attributes.begin(), m.Attributes.end(),
                             [](const Attribute& a) { return a.Key == "rtpmap"; });
      m.Attributes.insert(at, {"extmap", fmt::format("{} {}", id, kMidURI)});
    }
  }
  return Write(b.d);
}

Result<Remote> ReadRemote(const Description& d, const std::vector<Codec>& codecs) {
  Remote r;
  std::optional<std::string> ufrag = transportValue(d, "ice-ufrag");
  if (!ufrag || ufrag->empty()) return Fail("sdp: no ice-ufrag");
  std::optional<std::string> pwd = transportValue(d, "ice-pwd");
  if (!pwd || pwd->empty()) return Fail("sdp: no ice-pwd");
  std::optional<std::string> fp = transportValue(d, "fingerprint");
  if (!fp) return Fail("sdp: no fingerprint");
  std::vector<std::string_view> fpw = words(*fp);
  if (fpw.size() != 2) return Fail(fmt::format("sdp: bad fingerprint {}", Quote(*fp)));
  std::optional<std::string> setup = transportValue(d, "setup");
  if (!setup) return Fail("sdp: no setup");
  if (*setup != "actpass" && *setup != "active" && *setup != "passive") {
    return Fail(fmt::format("sdp: setup {} is none of actpass, active, passive", Quote(*setup)));
  }
  r.Ufrag = *ufrag;
  r.Password = *pwd;
  r.Fingerprint = {std::string(fpw[0]), std::string(fpw[1])};
  r.Setup = *setup;
  r.GatheringDone = has(d.Attributes, "end-of-candidates");

  for (std::size_t i = 0; i < d.Media.size(); ++i) {
    const Media& m = d.Media[i];
    RemoteMedia& rm = r.Media.emplace_back();
    rm.Mid = Find(m.Attributes, "mid").value_or("");
    rm.Kind = m.Kind;
    if (has(m.Attributes, "end-of-candidates")) r.GatheringDone = true;
    if (isRTP(m) && !portRefused(m)) {
      const std::vector<Offered> offered = offeredOf(m);
      for (const Codec& c : codecs) {
        std::optional<std::uint8_t> pt = matchCodec(m.Kind, offered, c);
        if (!pt) continue;
        rm.Codec = c;
        rm.Codec->PayloadType = *pt;
        rm.Feedback = feedbackOf(m, fmt::format("{}", *pt));
        break;
      }
    }
    rm.Refused = !rm.Codec;
    rm.Direction = directionOf(m);
    rm.MidExtension = extensionOf(m, kMidURI);
    rm.RIDExtension = extensionOf(m, kRIDURI);
    if (std::optional<std::string> rid = Find(m.Attributes, "rid")) {
      std::vector<std::string_view> w = words(*rid);
      if (!w.empty()) rm.RID = std::string(w[0]);
    }
  }

  // The candidates of the one transport in use: the first section of the
  // BUNDLE group, in the group's order, with media we take (else the first
  // not refused). A peer that has not bundled yet gathers a transport per
  // section, and those of the other sections go away once the answer
  // bundles them.
  std::vector<std::size_t> order;
  if (std::optional<std::vector<std::string_view>> bundle = bundleOf(d)) {
    for (std::string_view mid : *bundle) {
      for (std::size_t i = 0; i < d.Media.size(); ++i) {
        if (r.Media[i].Mid == mid) {
          order.push_back(i);
          break;
        }
      }
    }
  } else {
    for (std::size_t i = 0; i < d.Media.size(); ++i) order.push_back(i);
  }
  std::optional<std::size_t> chosen, fallback;
  for (std::size_t i : order) {
    if (portRefused(d.Media[i])) continue;
    if (!fallback) fallback = i;
    if (!r.Media[i].Refused) {
      chosen = i;
      break;
    }
  }
  if (!chosen) chosen = fallback;
  if (chosen) {
    for (std::string_view c : valuesOf(d.Media[*chosen].Attributes, "candidate")) {
      ICECandidate cand;
      cand.Candidate = "candidate:" + std::string(c);
      if (!r.Media[*chosen].Mid.empty()) cand.Mid = r.Media[*chosen].Mid;
      cand.MLineIndex = static_cast<std::uint16_t>(*chosen);
      r.Candidates.push_back(std::move(cand));
    }
  }
  return r;
}

}  // namespace platform::webrtc::sdp
