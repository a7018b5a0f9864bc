#include "tandrel/dm/node.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "tandrel/dm/descriptor.h"

namespace tandrel::dm {
namespace {

std::uint64_t unixMillis(std::chrono::system_clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

}  // namespace

dm::Cluster* Endpoint::Cluster(std::uint32_t id) const {
  auto it = std::lower_bound(clusters_.begin(), clusters_.end(), id,
                             [](const auto& c, std::uint32_t want) { return c->Info().ID < want; });
  if (it == clusters_.end() || (*it)->Info().ID != id) return nullptr;
  return it->get();
}

std::string Path::String() const { return fmt::format("{}/{:#x}/{:#x}", Endpoint, Cluster, Attribute); }

Node::Node()
    : endpoints_(std::make_shared<const EndpointList>()),
      next_event_(unixMillis(platform::SystemClock().Wall())),
      rand_(std::random_device{}()) {}

std::shared_ptr<const dm::Endpoint> Node::findLocked(std::uint16_t id) const {
  auto it = std::lower_bound(endpoints_->begin(), endpoints_->end(), id,
                             [](const auto& e, std::uint16_t want) { return e->ID < want; });
  if (it == endpoints_->end() || (*it)->ID != id) return nullptr;
  return *it;
}

// Endpoint 0 first (when registered), then the parent chain upward.
std::vector<std::uint16_t> Node::holdersLocked(const dm::Endpoint& ep) const {
  std::vector<std::uint16_t> out;
  if (ep.ID == 0) return out;
  if (findLocked(0) != nullptr) out.push_back(0);
  std::uint16_t parent = ep.Parent;
  // Parents are registered before their children, so the chain ends; the
  // bound guards against a cycle all the same.
  for (std::size_t steps = 0; parent != 0 && steps <= endpoints_->size(); ++steps) {
    auto p = findLocked(parent);
    if (p == nullptr) break;
    out.push_back(parent);
    parent = p->Parent;
  }
  return out;
}

platform::Result<void> Node::AddEndpoint(const dm::Endpoint& given,
                                         std::vector<std::shared_ptr<dm::Cluster>> clusters) {
  if (given.ID == 0xFFFF) return platform::Fail("dm: endpoint 0xFFFF is reserved");
  auto ep = std::make_shared<dm::Endpoint>();
  ep->ID = given.ID;
  ep->DeviceTypes = given.DeviceTypes;
  ep->Parent = given.ID == 0 ? 0 : given.Parent;
  ep->ClientClusters = given.ClientClusters;
  clusters.push_back(std::make_shared<Descriptor>(*this, given.ID));
  std::stable_sort(clusters.begin(), clusters.end(),
                   [](const auto& a, const auto& b) { return a->Info().ID < b->Info().ID; });
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const dm::Info& info = clusters[i]->Info();
    if (i > 0 && clusters[i - 1]->Info().ID == info.ID) {
      return platform::Fail(platform::Errorf("dm: endpoint {}: cluster {:#x} twice (the Descriptor is added for you)",
                                             given.ID, info.ID));
    }
    for (const dm::Attr& a : info.Attributes) {
      if (isGlobal(a.ID)) {
        return platform::Fail(
            platform::Errorf("dm: endpoint {} cluster {:#x} lists global attribute {:#x}", given.ID, info.ID, a.ID));
      }
    }
  }
  ep->clusters_ = std::move(clusters);

  std::vector<std::uint16_t> holders;
  {
    std::unique_lock lock(mu_);
    if (findLocked(ep->ID) != nullptr) return platform::Fail(platform::Errorf("dm: endpoint {} exists", ep->ID));
    if (ep->Parent != 0 && findLocked(ep->Parent) == nullptr) {
      return platform::Fail(platform::Errorf("dm: endpoint {}: no parent endpoint {}", ep->ID, ep->Parent));
    }
    auto list = std::make_shared<EndpointList>(*endpoints_);
    auto at = std::lower_bound(list->begin(), list->end(), ep->ID,
                               [](const auto& e, std::uint16_t want) { return e->ID < want; });
    list->insert(at, ep);
    endpoints_ = std::move(list);
    for (const auto& c : ep->clusters_) versions_[{ep->ID, c->Info().ID}] = static_cast<std::uint32_t>(rand_());
    holders = holdersLocked(*ep);
  }
  for (const auto& c : ep->clusters_) {
    if (auto* b = dynamic_cast<Binder*>(c.get())) b->Bind(Notifier{this, ep->ID, c->Info().ID});
  }
  const std::uint32_t parts[] = {Descriptor::kPartsList};
  for (std::uint16_t h : holders) changed(h, Descriptor::kID, parts);
  return {};
}

platform::Result<void> Node::RemoveEndpoint(std::uint16_t id) {
  std::vector<std::uint16_t> holders;
  {
    std::unique_lock lock(mu_);
    auto ep = findLocked(id);
    if (ep == nullptr) return platform::Fail(platform::Errorf("dm: no endpoint {}", id));
    for (const auto& other : *endpoints_) {
      if (other->ID != 0 && other->ID != id && other->Parent == id) {
        return platform::Fail(platform::Errorf("dm: endpoint {} is the parent of {}", id, other->ID));
      }
    }
    holders = holdersLocked(*ep);
    for (const auto& c : ep->Clusters()) versions_.erase({id, c->Info().ID});
    auto list = std::make_shared<EndpointList>();
    for (const auto& e : *endpoints_) {
      if (e->ID != id) list->push_back(e);
    }
    endpoints_ = std::move(list);
  }
  const std::uint32_t parts[] = {Descriptor::kPartsList};
  for (std::uint16_t h : holders) changed(h, Descriptor::kID, parts);
  return {};
}

std::shared_ptr<const dm::Endpoint> Node::Endpoint(std::uint16_t id) const {
  std::shared_lock lock(mu_);
  return findLocked(id);
}

std::shared_ptr<const EndpointList> Node::Endpoints() const {
  std::shared_lock lock(mu_);
  return endpoints_;
}

std::uint32_t Node::Version(std::uint16_t endpoint, std::uint32_t cluster) const {
  std::shared_lock lock(mu_);
  auto it = versions_.find({endpoint, cluster});
  return it == versions_.end() ? 0 : it->second;
}

void Node::Touch(const std::vector<std::uint16_t>& ids) {
  std::set<std::uint16_t> holders;
  for (std::uint16_t id : ids) {
    std::shared_ptr<const dm::Endpoint> ep;
    {
      std::shared_lock lock(mu_);
      ep = findLocked(id);
      if (ep == nullptr) continue;
      for (std::uint16_t h : holdersLocked(*ep)) holders.insert(h);
    }
    for (const auto& c : ep->Clusters()) {
      const std::vector<std::uint32_t> attrs = c->Info().AttrIDs();
      changed(id, c->Info().ID, attrs);
    }
  }
  const std::uint32_t parts[] = {Descriptor::kPartsList};
  for (std::uint16_t h : holders) changed(h, Descriptor::kID, parts);
}

std::function<void()> Node::Watch(Watcher w) {
  std::uint64_t n;
  {
    std::unique_lock lock(mu_);
    n = next_watcher_++;
    watchers_.emplace(n, std::move(w));
  }
  return [this, n] {
    std::unique_lock lock(mu_);
    watchers_.erase(n);
  };
}

void Node::SetHidden(Hidden h) {
  std::unique_lock lock(mu_);
  hidden_ = std::move(h);
}

bool Node::Visible(const Subject& s, std::uint16_t endpoint) const {
  std::shared_lock lock(mu_);
  auto ep = findLocked(endpoint);
  if (ep == nullptr) return false;
  return !hidden_ || !hidden_(s, *ep);
}

std::pair<std::vector<dm::Event>, std::uint64_t> Node::Events(std::uint64_t min) const {
  std::shared_lock lock(mu_);
  std::vector<dm::Event> out;
  for (std::size_t i = 0; i < log_.size(); ++i) {
    const dm::Event& e = log_[(oldest_ + i) % log_.size()];
    if (e.Number >= min) out.push_back(e);
  }
  return {std::move(out), next_event_};
}

std::vector<std::uint16_t> Node::partsList(std::uint16_t endpoint, const Ctx* ctx) const {
  std::shared_lock lock(mu_);
  std::vector<std::uint16_t> out;
  for (const auto& e : *endpoints_) {
    if (e->ID == endpoint || e->ID == 0) continue;
    if (ctx != nullptr && hidden_ && hidden_(ctx->Subject, *e)) continue;
    if (endpoint == 0) {
      out.push_back(e->ID);
      continue;
    }
    std::uint16_t parent = e->Parent;
    for (std::size_t steps = 0; parent != 0 && steps <= endpoints_->size(); ++steps) {
      if (parent == endpoint) {
        out.push_back(e->ID);
        break;
      }
      auto p = findLocked(parent);
      if (p == nullptr) break;
      parent = p->Parent;
    }
  }
  return out;
}

void Node::tell(const Change& c) const {
  std::vector<Watcher> ws;
  {
    std::shared_lock lock(mu_);
    ws.reserve(watchers_.size());
    for (const auto& [n, w] : watchers_) ws.push_back(w);
  }
  for (const Watcher& w : ws) w(c);
}

void Node::changed(std::uint16_t endpoint, std::uint32_t cluster, std::span<const std::uint32_t> attributes) {
  {
    std::unique_lock lock(mu_);
    auto it = versions_.find({endpoint, cluster});
    if (it == versions_.end()) return;
    ++it->second;  // wraps at 2^32
  }
  for (std::uint32_t a : attributes) tell(Change{Path{endpoint, cluster, a}, nullptr});
}

std::uint64_t Node::emit(std::uint16_t endpoint, std::uint32_t cluster, std::uint32_t event, std::uint8_t priority,
                         std::uint8_t fabric_index, const Encoder& fields) {
  im::Value data;
  if (fields) {
    tlv::Writer w;
    fields(w, tlv::Tag{});
    auto out = std::move(w).Finish();
    if (out) data = std::move(*out);
  }
  dm::Event e;
  {
    std::unique_lock lock(mu_);
    const auto now = (clock != nullptr ? *clock : platform::SystemClock()).Wall();
    e = dm::Event{next_event_, endpoint, cluster, event, priority, unixMillis(now), fabric_index, std::move(data)};
    if (log_.size() < kEventLog) {
      log_.push_back(e);
    } else {
      log_[oldest_] = e;
      oldest_ = (oldest_ + 1) % kEventLog;
    }
    ++next_event_;
  }
  tell(Change{Path{endpoint, cluster, 0}, &e});
  return e.Number;
}

void Notifier::Changed(std::span<const std::uint32_t> attributes) const {
  if (registry != nullptr) registry->changed(endpoint, cluster, attributes);
}

std::uint64_t Notifier::Emit(std::uint32_t event, std::uint8_t priority, std::uint8_t fabric_index,
                             const std::function<void(tlv::Writer&, tlv::Tag)>& fields) const {
  if (registry == nullptr) return 0;
  return registry->emit(endpoint, cluster, event, priority, fabric_index, fields);
}

}  // namespace tandrel::dm
