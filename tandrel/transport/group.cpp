// Group messages: the installed group keys and the receive path of messages
// sent to a group.
#include <set>

#include "tandrel/message/errors.h"
#include "tandrel/message/keys.h"
#include "tandrel/transport/node.h"

namespace tandrel::transport {
namespace {

// Counted per fabric. Once a fabric has 16 senders a new one is refused instead of replacing a
// known one, whose counter would be lost and its old messages accepted again.
constexpr std::size_t kMaxGroupSenders = 16;

}  // namespace

// The new table is built before groupMu_ is taken, so a key that fails to derive returns its error
// with the installed keys and counters untouched. Keys that share a session ID keep their order in
// the argument, which is the order receiveGroup tries them in.
platform::Result<void> Node::SetGroupKeys(const std::vector<GroupKey>& keys) {
  std::map<std::uint16_t, std::vector<groupKey>> table;
  std::set<std::uint8_t> fabrics;
  for (const GroupKey& k : keys) {
    // Skipped before its key is checked. Its fabric is not recorded either, so unless another
    // entry names that fabric its senders are forgotten below.
    if (k.Groups.empty()) continue;
    auto sid = message::GroupSessionID(k.Key);
    if (!sid) return platform::Fail(sid.error());
    auto cipher = message::NewCipher(k.Key);
    if (!cipher) return platform::Fail(cipher.error());
    table[*sid].push_back(
        groupKey{k.FabricIndex, std::make_shared<message::Cipher>(std::move(*cipher)), k.Groups});
    fabrics.insert(k.FabricIndex);
  }
  std::lock_guard lk(groupMu_);
  groupKeys_ = std::move(table);
  std::erase_if(groupPeers_, [&](const auto& e) { return !fabrics.contains(e.first.fabric); });
  return {};
}

void Node::receiveGroup(std::vector<std::uint8_t>& dg, const platform::net::Addr& from, const message::Header& hdr) {
  if (hdr.Control) return drop("group message in the control counter space (MCSP is not supported)");
  std::lock_guard lk(groupMu_);
  auto keys = groupKeys_.find(hdr.SessionID);
  if (keys == groupKeys_.end()) return drop("group session {:#04x}: no key", hdr.SessionID);
  const groupKey* fit = nullptr;
  std::vector<std::uint8_t> copy;
  std::optional<message::Opened> opened;
  for (const groupKey& k : keys->second) {
    // A fresh copy per trial, so whatever OpenGroup did to the buffer for one key cannot spoil the
    // next. The buffer is declared outside the loop so that it outlives the opened message.
    copy = dg;
    auto o = k.cipher->OpenGroup(copy);
    if (!o || !o->header.HasDestGroup) continue;
    const std::uint16_t group = o->header.DestGroup;
    // Opening is not enough, as two fabrics may hold the same key. With it on fabric 1 for 0x0101
    // and fabric 2 for 0x0202, a message to 0x0202 opens with the first entry, is passed over, and
    // fits the second.
    if (std::find(k.groups.begin(), k.groups.end(), group) == k.groups.end()) continue;
    fit = &k;
    opened = std::move(*o);
    break;
  }
  if (fit == nullptr) return drop("group session {:#04x}: no key opens it for its group", hdr.SessionID);
  const message::Header& h = opened->header;
  const message::ProtocolHeader& ph = opened->protocol;
  if (ph.NeedsAck) return drop("group message asks for an acknowledgement");
  const groupPeerKey pk{fit->fabric, h.Source};
  auto it = groupPeers_.find(pk);
  message::PeerCounter counter;
  if (it != groupPeers_.end()) {
    counter = it->second;
  } else {
    std::size_t senders = 0;
    for (auto& [k, c] : groupPeers_) senders += k.fabric == fit->fabric ? 1 : 0;
    if (senders >= kMaxGroupSenders) return drop("group message: too many senders on fabric {}", fit->fabric);
  }
  if (auto v = counter.VerifyOrTrustFirstGroup(h.MessageCounter); !v) {
    if (platform::Is(v.error(), message::ErrDuplicate)) {
      dups_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    return drop("group message from {:016X}: {}", h.Source, v.error());
  }
  counter.CommitGroup(h.MessageCounter);
  // Written back only after the checks, so a refused newcomer takes no sender slot. It comes
  // before the queue check, so a message dropped for a full queue still counts as seen.
  groupPeers_[pk] = counter;

  auto s = std::make_shared<Session>();
  s->Group = true;
  s->GroupID = h.DestGroup;
  s->PeerNodeID = h.Source;
  s->PeerAddr = from;
  s->node_ = this;
  s->fabric_ = fit->fabric;
  Message m;
  m.Session = s;
  m.ProtocolID = ph.ProtocolID;
  m.VendorID = ph.VendorID;
  m.Opcode = ph.Opcode;
  m.Payload.assign(opened->payload.begin(), opened->payload.end());
  if (cfg_.Trace) {
    TraceEvent ev = traceOf(from, hdr.SessionID, h.MessageCounter, ph, m.Payload);
    ev.Group = true;
    cfg_.Trace(ev);
  }
  if (cfg_.Handler) {
    if (deliveriesFull()) return drop("group message: delivery queue full");
    // The handler runs later on the delivery task, not here under groupMu_.
    queue([this, m = std::move(m)] { cfg_.Handler(m); });
  }
}

}  // namespace tandrel::transport
