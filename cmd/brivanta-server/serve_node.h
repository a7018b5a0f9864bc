#pragma once
// The Matter records of state.json as the node takes and gives them: the
// device state (fabrics, access control, regulatory settings), the saved
// subscriptions and the CASE resumption records, and the node configuration
// the serve loop fills.
//
// Thread-safety: pure functions; the callbacks the configuration carries
// save through the state saver, which serialises them.
// Errors: "state.json: " and the record's own decoding error.
#include <optional>
#include <vector>

#include "cmd/brivanta-server/options.h"
#include "cmd/brivanta-server/state.h"
#include "platform/error.h"
#include "platform/log.h"
#include "tandrel/device/state.h"
#include "tandrel/node/node.h"
#include "tandrel/server/saved.h"
#include "tandrel/sigma/resumption_record.h"

namespace brivanta {

// The device state kept at the top of the file; none when the file holds no
// device state at all (a node never commissioned).
[[nodiscard]] platform::Result<std::optional<tandrel::device::State>> deviceState(const stateFile& f);
void setDeviceState(stateFile& f, const tandrel::device::State& s);

[[nodiscard]] platform::Result<std::vector<tandrel::server::Saved>> savedSubscriptions(const stateFile& f);
void setSubscriptions(stateFile& f, const std::vector<tandrel::server::Saved>& subs);

[[nodiscard]] platform::Result<std::vector<tandrel::sigma::Resumption>> savedResumptions(const stateFile& f);
void setResumptions(stateFile& f, const std::vector<tandrel::sigma::Resumption>& recs);

// PBKDF iterations of the passcode verifier: the node advertises them with
// the salt, so the verifier must be made with the same count.
constexpr std::uint32_t kPasscodeIterations = 1000;

// What the node is built from besides the records: the parts the serve loop
// made before it.
struct nodeParts {
  std::unique_ptr<platform::net::PacketConn> conn;
  tandrel::spake2p::Verifier verifier;
  std::vector<std::uint8_t> salt;
  std::uint16_t discriminator = 0;
  std::string uniqueID;
  std::uint16_t rebootCount = 0;
  platform::net::Interface ifc;
  tandrel::node::Advertiser advertiser;
  std::function<void(const tandrel::transport::TraceEvent&)> trace;  // none without -trace
};

// The node of the serve loop: its records from the saver's state, its
// changes saved through the saver.
[[nodiscard]] platform::Result<std::unique_ptr<tandrel::node::Node>> newNode(const options& o, nodeParts parts,
                                                                             stateSaver& saver,
                                                                             const platform::LogFunc& logf);

}  // namespace brivanta
