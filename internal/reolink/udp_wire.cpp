#include "internal/reolink/udp_wire.h"

#include <fmt/format.h>
#include <zlib.h>

#include <charconv>

#include "internal/reolink/xml_tree.h"
#include "platform/strings.h"

namespace brivanta::reolink {

namespace {

using platform::Errorf;
using platform::Fail;
using platform::Result;

// The cameras' scramble table, as eight little-endian words.
constexpr std::uint8_t kScramble[32] = {0xe8, 0x0c, 0x92, 0xa7, 0xf1, 0x3b, 0x65, 0xd0, 0x4c, 0x7e, 0x2a,
                                        0x91, 0xb8, 0xf3, 0x6d, 0x05, 0xa9, 0x4c, 0x1e, 0x7b, 0x2f, 0x80,
                                        0xd6, 0x3a, 0x5c, 0x19, 0xe7, 0x4b, 0x0d, 0x2f, 0x8a, 0x36};


const platform::Error& shortPacket() {
  static const platform::Error e("reolink: short UDP packet");
  return e;
}

template <typename T>
bool number(const detail::Node* n, T& out) {
  if (n == nullptr) return true;
  const std::string s = platform::TrimSpace(n->text);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

bool ids(const detail::Node& n, detail::p2pIDs& out) {
  return number(n.child("cid"), out.Cid) && number(n.child("did"), out.Did);
}

}  // namespace

Result<void> CheckUID(std::string_view uid) {
  if (uid.size() < 8 || uid.size() > 32) {
    return Fail(Errorf("reolink: the UID is the 16 or so letters and digits on the camera's label"));
  }
  for (const char c : uid) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
      return Fail(Errorf("reolink: the UID has only letters and digits"));
    }
  }
  return {};
}

namespace detail {

Bytes p2pCrypt(std::uint32_t tid, std::span<const std::uint8_t> in) {
  std::uint8_t key[32];
  for (int w = 0; w < 8; ++w) {
    const std::uint32_t v = get32(kScramble, static_cast<std::size_t>(w) * 4) + tid;
    for (int i = 0; i < 4; ++i) key[w * 4 + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  Bytes out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = in[i] ^ key[i % 32];
  return out;
}

std::uint32_t p2pCRC(std::span<const std::uint8_t> b) {
  // The register starts at 0 and is not inverted at the end: zlib's update
  // with a previous value of all ones, inverted.
  return ~static_cast<std::uint32_t>(::crc32(0xFFFFFFFFul, b.data(), static_cast<uInt>(b.size())));
}

Bytes encodeNego(std::uint32_t tid, std::string_view xml) {
  const Bytes payload = p2pCrypt(tid, asBytes(xml));
  Bytes b;
  b.reserve(20 + payload.size());
  put32(b, kMagicControl);
  put32(b, static_cast<std::uint32_t>(payload.size()));
  put32(b, 1);
  put32(b, tid);
  put32(b, p2pCRC(payload));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes encodeData(std::uint32_t connID, std::uint32_t seq, std::span<const std::uint8_t> payload) {
  Bytes b;
  b.reserve(20 + payload.size());
  put32(b, kMagicData);
  put32(b, connID);
  put32(b, 0);
  put32(b, seq);
  put32(b, static_cast<std::uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes encodeAck(std::uint32_t connID, std::optional<std::uint32_t> inOrder, std::span<const std::uint8_t> map) {
  Bytes b;
  b.reserve(28 + map.size());
  put32(b, kMagicAck);
  put32(b, connID);
  put32(b, 0);
  put32(b, inOrder ? 0 : kNothingYet);
  put32(b, inOrder ? *inOrder : kNothingYet);
  put32(b, 0);
  put32(b, static_cast<std::uint32_t>(map.size()));
  b.insert(b.end(), map.begin(), map.end());
  return b;
}

Result<UDPPacket> decodeUDP(std::span<const std::uint8_t> b) {
  if (b.size() < 4) return Fail(shortPacket());
  const std::uint32_t magic = get32(b, 0);
  UDPPacket p;
  switch (magic) {
    case kMagicData: {
      if (b.size() < 20 || get32(b, 16) > b.size() - 20) return Fail(shortPacket());
      p.kind = UDPKind::kData;
      p.connID = get32(b, 4);
      p.seq = get32(b, 12);
      const auto pl = b.subspan(20, get32(b, 16));
      p.payload.assign(pl.begin(), pl.end());
      return p;
    }
    case kMagicAck: {
      if (b.size() < 28 || get32(b, 24) > b.size() - 28) return Fail(shortPacket());
      p.kind = UDPKind::kAck;
      p.connID = get32(b, 4);
      p.inOrder = get32(b, 16);
      const auto m = b.subspan(28, get32(b, 24));
      p.payload.assign(m.begin(), m.end());
      return p;
    }
    case kMagicControl: {
      if (b.size() < 20 || get32(b, 8) != 1 || get32(b, 4) > b.size() - 20) return Fail(shortPacket());
      const auto pl = b.subspan(20, get32(b, 4));
      if (get32(b, 16) != p2pCRC(pl)) return Fail(Errorf("reolink: bad UDP checksum"));
      p.kind = UDPKind::kControl;
      p.tid = get32(b, 12);
      p.payload = p2pCrypt(p.tid, pl);
      return p;
    }
    default:
      return Fail(Errorf("reolink: not a Reolink UDP packet ({:08x})", magic));
  }
}

Result<p2pMsg> parseP2P(std::string_view xml) {
  auto root = parseTree(xml);
  if (!root) return Fail(root.error());
  p2pMsg m;
  m.root = root->name;
  auto bad = [](std::string_view what) { return Fail(Errorf("reolink: bad {} message", what)); };
  if (const Node* n = root->child("C2D_C")) {
    p2pConnect c;
    const Node* uid = n->child("uid");
    const Node* cli = n->child("cli");
    const Node* os = n->child("p");
    if (uid != nullptr) c.UID = platform::TrimSpace(uid->text);
    if (os != nullptr) c.OS = platform::TrimSpace(os->text);
    if ((cli != nullptr && !number(cli->child("port"), c.Port)) || !number(n->child("cid"), c.Cid) ||
        !number(n->child("mtu"), c.MTU)) {
      return bad("C2D_C");
    }
    m.C2DC = c;
  }
  if (const Node* n = root->child("D2C_C_R")) {
    p2pConnReply r;
    if (!number(n->child("rsp"), r.Rsp) || !number(n->child("cid"), r.Cid) || !number(n->child("did"), r.Did)) {
      return bad("D2C_C_R");
    }
    m.D2CCR = r;
  }
  m.D2CT = root->child("D2C_T") != nullptr;
  struct Slot {
    const char* name;
    std::optional<p2pIDs>* out;
  };
  for (const Slot& s : {Slot{"C2D_HB", &m.C2DHB}, Slot{"D2C_HB", &m.D2CHB}, Slot{"C2D_DISC", &m.C2DDisc},
                        Slot{"D2C_DISC", &m.D2CDisc}}) {
    if (const Node* n = root->child(s.name)) {
      p2pIDs v;
      if (!ids(*n, v)) return bad(s.name);
      *s.out = v;
    }
  }
  return m;
}

std::string c2dcXML(std::string_view uid, int port, std::int32_t cid, int mtu) {
  return fmt::format(
      "<P2P>\n<C2D_C>\n<uid>{}</uid>\n<cli>\n<port>{}</port>\n</cli>\n<cid>{}</cid>\n<mtu>{}</mtu>\n"
      "<debug>false</debug>\n<p>MAC</p>\n</C2D_C>\n</P2P>\n",
      uid, port, cid, mtu);
}

std::string idsXML(std::string_view name, std::int32_t cid, std::int32_t did) {
  return fmt::format("<P2P>\n<{}>\n<cid>{}</cid>\n<did>{}</did>\n</{}>\n</P2P>\n", name, cid, did, name);
}

}  // namespace detail
}  // namespace brivanta::reolink
