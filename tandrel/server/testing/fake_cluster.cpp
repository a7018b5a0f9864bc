/*
 * Serves reads and writes from two in-memory maps, one of numbers and one of lists, unless a test
 * has installed a handler of its own. The maps and the bound notifier share one mutex. A change is
 * stored under that lock, the notifier is copied with it, and the change is announced once the
 * lock is dropped. Until Bind has run, announcements go to a default-constructed notifier.
 */
#include "tandrel/server/testing/fake_cluster.h"

#include "tandrel/dm/node.h"

namespace tandrel::server::testing {

void FakeCluster::Bind(dm::Notifier n) {
  std::lock_guard lk(mu_);
  n_ = n;
}

dm::Notifier FakeCluster::Notifier() const {
  std::lock_guard lk(mu_);
  return n_;
}

platform::Result<dm::Response> FakeCluster::Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                   const tlv::Node& fields) {
  ++invokeCalls;
  if (invoke) return invoke(ctx, command, fields);
  return dm::Response{};
}

platform::Result<void> FakeCluster::Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  ++readCalls;
  // A replacement is looked up before the description and runs without the lock, so it may call
  // Uint or List, and it can serve attributes the description lacks.
  if (auto it = reads.find(attribute); it != reads.end()) return it->second(ctx, w, tag);
  if (!info_.Attr(attribute)) return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
  std::lock_guard lk(mu_);
  if (auto it = lists_.find(attribute); it != lists_.end()) {
    w.StartArray(tag);
    for (auto v : it->second) w.Uint(tlv::Tag{}, v);
    w.End();
    return {};
  }
  w.Uint(tag, uints_[attribute]);
  return {};
}

platform::Result<void> FakeCluster::Write(const dm::Ctx& ctx, std::uint32_t attribute, const dm::WriteValue& v) {
  ++writeCalls;
  if (write) return write(ctx, attribute, v);
  auto a = info_.Attr(attribute);
  // An attribute missing from the description and one that can't be written get the same status
  // here.
  if (!a || a->Write == dm::Privilege::kNone) return platform::Fail(im::Err(im::Status::kUnsupportedWrite));
  dm::Notifier n;
  {
    std::lock_guard lk(mu_);
    if (a->List) {
      auto& l = lists_[attribute];
      // An append adds one number, while an array replaces the whole list: writing [1, 2] and then
      // appending 7 leaves 1, 2, 7.
      if (v.Append) {
        if (v.Data.Type != tlv::TypeUint) return platform::Fail(im::Err(im::Status::kInvalidDataType));
        l.push_back(v.Data.Element::Uint);
      } else {
        if (v.Data.Type != tlv::TypeArray) return platform::Fail(im::Err(im::Status::kInvalidDataType));
        l.clear();
        for (const auto& k : v.Data.Kids) l.push_back(k.Element::Uint);
      }
    } else {
      if (v.Data.Type != tlv::TypeUint) return platform::Fail(im::Err(im::Status::kInvalidDataType));
      uints_[attribute] = v.Data.Element::Uint;
    }
    n = n_;
  }
  // Called with mu_ released: the mutex is not recursive, so a listener that reads the cluster
  // back would deadlock under it.
  n.Changed({attribute});
  return {};
}

void FakeCluster::SetUint(std::uint32_t attribute, std::uint64_t v) {
  dm::Notifier n;
  {
    std::lock_guard lk(mu_);
    uints_[attribute] = v;
    n = n_;
  }
  n.Changed({attribute});
}

void FakeCluster::SetList(std::uint32_t attribute, std::vector<std::uint64_t> v) {
  dm::Notifier n;
  {
    std::lock_guard lk(mu_);
    lists_[attribute] = std::move(v);
    n = n_;
  }
  n.Changed({attribute});
}

std::uint64_t FakeCluster::Uint(std::uint32_t attribute) const {
  std::lock_guard lk(mu_);
  auto it = uints_.find(attribute);
  return it == uints_.end() ? 0 : it->second;
}

std::vector<std::uint64_t> FakeCluster::List(std::uint32_t attribute) const {
  std::lock_guard lk(mu_);
  auto it = lists_.find(attribute);
  return it == lists_.end() ? std::vector<std::uint64_t>{} : it->second;
}

std::uint64_t FakeCluster::Emit(std::uint32_t event, std::uint8_t priority, std::uint8_t fabric_index,
                                std::optional<std::uint64_t> value) {
  // Stays an empty function when value is unset, which is how the notifier learns that the event
  // has no fields.
  std::function<void(tlv::Writer&, tlv::Tag)> fields;
  if (value) {
    fields = [v = *value](tlv::Writer& w, tlv::Tag tag) {
      w.StartStruct(tag);
      w.Uint(tlv::Context(0), v);
      w.End();
    };
  }
  return Notifier().Emit(event, priority, fabric_index, fields);
}

}  // namespace tandrel::server::testing
