// The Operational Credentials cluster: attestation, certificate requests,
// the trusted root and the node's operational certificates, fabric labels
// and fabric removal.
#include <algorithm>

#include "tandrel/attest/elements.h"
#include "tandrel/attest/operational.h"
#include "tandrel/cert/chain.h"
#include "tandrel/cluster/args.h"
#include "tandrel/device/clusters.h"

namespace tandrel::device {
namespace {

// NOCResponse status codes.
constexpr std::uint8_t kNOCOK = 0, kInvalidPublicKey = 1, kInvalidNodeOpID = 2, kInvalidNOC = 3, kMissingCsr = 4,
                       kTableFull = 5, kInvalidAdminSubject = 6, kFabricConflict = 9, kLabelConflict = 10,
                       kInvalidFabricIndex = 11;

// Upper limit in bytes for each certificate taken as an argument. A longer one is refused while
// the arguments are read, before any parsing.
constexpr std::size_t kMaxCert = 400;

// Commands 0x07 and 0x09 change the caller's own fabric and are fabric scoped. Command 0x06 is
// not, since whoever adds the first NOC may have no fabric yet.
const dm::Info kOperationalCredentialsInfo{
    .ID = opCreds::kID,
    .Revision = 1,
    .FeatureMap = 0,
    .Attributes = {{.ID = 0x0000, .Read = dm::Privilege::kAdminister, .FabricScoped = true, .List = true},
                   {.ID = 0x0001, .FabricScoped = true, .List = true},
                   {.ID = 0x0002},
                   {.ID = 0x0003},
                   {.ID = 0x0004, .List = true},
                   {.ID = 0x0005}},
    .Commands = {{.ID = 0x00, .Privilege = dm::Privilege::kAdminister},
                 {.ID = 0x02, .Privilege = dm::Privilege::kAdminister},
                 {.ID = 0x04, .Privilege = dm::Privilege::kAdminister},
                 {.ID = 0x06, .Privilege = dm::Privilege::kAdminister},
                 {.ID = 0x07, .Privilege = dm::Privilege::kAdminister, .FabricScoped = true},
                 {.ID = 0x09, .Privilege = dm::Privilege::kAdminister, .FabricScoped = true},
                 {.ID = 0x0A, .Privilege = dm::Privilege::kAdminister},
                 {.ID = 0x0B, .Privilege = dm::Privilege::kAdminister}},
    .Generated = {0x01, 0x03, 0x05, 0x08},
    .Events = {},
};

// Index 0 stands for no fabric and leaves field 1 out, so error answers carry the status alone.
dm::Response nocResponse(std::uint8_t status, std::uint8_t index) {
  return {0x08, cluster::Struct([status, index](tlv::Writer& w) {
            w.Uint(tlv::Context(0), status);
            if (index != 0) w.Uint(tlv::Context(1), index);
          })};
}

// The position in the list becomes the field tag: {elements, signature} gives the elements tag 0
// and the signature tag 1.
dm::Response octets(std::uint32_t command, std::vector<Bytes> fields) {
  return {command, cluster::Struct([fields = std::move(fields)](tlv::Writer& w) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
              w.OctetString(tlv::Context(static_cast<std::uint8_t>(i)), fields[i]);
            }
          })};
}

Bytes concat(std::span<const std::uint8_t> a) { return Bytes(a.begin(), a.end()); }

}  // namespace

// One static function for each command, picked by Invoke. Those that use the fail-safe or fabric
// state lock the device themselves, so Invoke calls them without the lock. attestation and chain
// read only the configuration.
template <>
struct opCreds::commands {
  [[nodiscard]] static platform::Result<dm::Response> attestation(Device& d, const dm::Ctx& ctx,
                                                                  const tlv::Node& fields);
  [[nodiscard]] static platform::Result<dm::Response> chain(Device& d, const tlv::Node& fields);
  [[nodiscard]] static platform::Result<dm::Response> csrRequest(Device& d, const dm::Ctx& ctx,
                                                                 const tlv::Node& fields);
  [[nodiscard]] static platform::Result<dm::Response> addRoot(Device& d, const tlv::Node& fields);
  [[nodiscard]] static platform::Result<dm::Response> addNOC(Device& d, const dm::Ctx& ctx, const tlv::Node& fields);
  [[nodiscard]] static platform::Result<dm::Response> updateNOC(Device& d, const dm::Ctx& ctx, const tlv::Node& fields);
  [[nodiscard]] static platform::Result<dm::Response> updateLabel(Device& d, const dm::Ctx& ctx,
                                                                  const tlv::Node& fields);
  [[nodiscard]] static platform::Result<dm::Response> removeFabric(Device& d, const dm::Ctx& ctx,
                                                                   const tlv::Node& fields);
};

template <>
const dm::Info& opCreds::Info() const { return kOperationalCredentialsInfo; }

template <>
platform::Result<void> opCreds::Write(const dm::Ctx&, std::uint32_t, const dm::WriteValue&) {
  return refuse(im::Status::kUnsupportedWrite);
}

template <>
platform::Result<void> opCreds::Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  // Held for the whole read, because the cases below work with pointers into the device's fabrics.
  std::lock_guard lock(d_->mu_);
  const Device& d = *d_;
  const std::uint8_t own = ctx.Subject.FabricIndex;
  switch (attribute) {
    case 0x0000:
      w.StartArray(tag);
      for (const Device::fabric* f : d.fabricView()) {
        // A filtered read leaves other fabrics out altogether. An unfiltered one lists them, but
        // below they get only their index: the certificates go to their own fabric alone.
        if (ctx.FabricFiltered && f->index() != own) continue;
        w.StartStruct(tlv::Tag{});
        if (f->index() == own) {
          w.OctetString(tlv::Context(1), f->id.NOC);
          if (f->id.ICAC) {
            w.OctetString(tlv::Context(2), *f->id.ICAC);
          } else {
            w.Null(tlv::Context(2));
          }
        }
        w.Uint(tlv::Context(254), f->index());
        w.End();
      }
      w.End();
      return {};
    case 0x0001:
      w.StartArray(tag);
      for (const Device::fabric* f : d.fabricView()) {
        // Unlike attribute 0x0000, an unfiltered read gives the full entry of other fabrics too.
        if (ctx.FabricFiltered && f->index() != own) continue;
        w.StartStruct(tlv::Tag{});
        w.OctetString(tlv::Context(1), f->id.Root.PublicKey);
        w.Uint(tlv::Context(2), f->vendor);
        w.Uint(tlv::Context(3), f->id.FabricID);
        w.Uint(tlv::Context(4), f->id.NodeID);
        w.String(tlv::Context(5), f->label);
        w.Uint(tlv::Context(254), f->index());
        w.End();
      }
      w.End();
      return {};
    case 0x0002:
      w.Uint(tag, d.cfg_.SupportedFabrics);
      return {};
    case 0x0003:
      w.Uint(tag, d.fabricView().size());
      return {};
    case 0x0004: {
      // The roots of the fabric view once each, then a pending one.
      std::vector<const Bytes*> roots;
      // Compares the certificate bytes and keeps pointers instead of copies. Two fabrics under one
      // root give one entry, and a pending root that a fabric already uses is not listed twice.
      auto add = [&roots](const Bytes& r) {
        if (std::none_of(roots.begin(), roots.end(), [&r](const Bytes* have) { return *have == r; })) {
          roots.push_back(&r);
        }
      };
      for (const Device::fabric* f : d.fabricView()) add(f->root);
      if (d.fs_.root) add(*d.fs_.root);
      w.StartArray(tag);
      for (const Bytes* r : roots) w.OctetString(tlv::Tag{}, *r);
      w.End();
      return {};
    }
    case 0x0005:
      // The answer depends on who asks: it is the index of the requester's own fabric.
      w.Uint(tag, own);
      return {};
  }
  return refuse(im::Status::kUnsupportedAttribute);
}

template <>
platform::Result<dm::Response> opCreds::Invoke(const dm::Ctx& ctx, std::uint32_t command, const tlv::Node& fields) {
  switch (command) {
    case 0x00:
      return commands::attestation(*d_, ctx, fields);
    case 0x02:
      return commands::chain(*d_, fields);
    case 0x04:
      return commands::csrRequest(*d_, ctx, fields);
    case 0x06:
      return commands::addNOC(*d_, ctx, fields);
    case 0x07:
      return commands::updateNOC(*d_, ctx, fields);
    case 0x09:
      return commands::updateLabel(*d_, ctx, fields);
    case 0x0A:
      return commands::removeFabric(*d_, ctx, fields);
    case 0x0B:
      return commands::addRoot(*d_, fields);
  }
  return refuse(im::Status::kUnsupportedCommand);
}

// The signature covers the elements together with the session's attestation challenge, which ties
// the answer to this session. Without a session or attestation credentials the command fails. The
// nonce has to be exactly 32 bytes.
platform::Result<dm::Response> opCreds::commands::attestation(Device& d, const dm::Ctx& ctx, const tlv::Node& fields) {
  cluster::Args a(fields);
  const auto nonce = a.Bytes(0, 32, 32);
  if (a.Err()) return platform::Fail(*a.Err());
  const auto& creds = d.cfg_.Attestation;
  if (!creds || ctx.Session == nullptr) return refuse(im::Status::kFailure);
  auto elements = attest::AttestationElements(creds->CD, nonce, 0, {});
  if (!elements) return refuse(im::Status::kFailure);
  auto sig = creds->Sign(*elements, ctx.Session->AttestationChallenge());
  if (!sig) return refuse(im::Status::kFailure);
  return octets(0x01, {std::move(*elements), concat(*sig)});
}

platform::Result<dm::Response> opCreds::commands::chain(Device& d, const tlv::Node& fields) {
  cluster::Args a(fields);
  const auto type = a.Uint(0, 0xFF);
  if (a.Err()) return platform::Fail(*a.Err());
  const auto& creds = d.cfg_.Attestation;
  if (!creds) return refuse(im::Status::kFailure);
  // Type 1 asks for the DAC and type 2 for the PAI. Any other value is an invalid command.
  switch (type) {
    case 1:
      return octets(0x03, {creds->DAC});
    case 2:
      return octets(0x03, {creds->PAI});
  }
  return refuse(im::Status::kInvalidCommand);
}

// Makes the key pair that the next NOC must certify. The arguments and credentials are checked
// first, then the fail-safe state, and only then is a key made.
platform::Result<dm::Response> opCreds::commands::csrRequest(Device& d, const dm::Ctx& ctx, const tlv::Node& fields) {
  cluster::Args a(fields);
  const auto nonce = a.Bytes(0, 32, 32);
  const bool forUpdate = a.OptBool(1);
  if (a.Err()) return platform::Fail(*a.Err());
  const auto& creds = d.cfg_.Attestation;
  if (!creds || ctx.Session == nullptr) return refuse(im::Status::kFailure);

  locked l(d);
  if (!d.fs_.armed) return refuse(im::Status::kFailsafeRequired);
  // An update replaces the NOC of the caller's fabric, so a caller without one cannot ask for it.
  if (forUpdate && ctx.Subject.FabricIndex == 0) return refuse(im::Status::kInvalidCommand);
  // Once this fail-safe has added or updated a NOC, another key would have no use.
  if (d.fs_.noc) return refuse(im::Status::kConstraintError);
  auto key = d.cfg_.NewKey();
  if (!key) return refuse(im::Status::kFailure);
  auto csr = attest::CSR(*key);
  if (!csr) return refuse(im::Status::kFailure);
  auto elements = attest::NOCSRElements(*csr, nonce, {}, {}, {});
  if (!elements) return refuse(im::Status::kFailure);
  auto sig = creds->Sign(*elements, ctx.Session->AttestationChallenge());
  if (!sig) return refuse(im::Status::kFailure);
  // Stored only after everything has succeeded, so a failed request keeps the earlier key. A
  // repeated request replaces it, and a NOC made for the older key is then refused with
  // kInvalidPublicKey.
  d.fs_.key = std::move(*key);
  // Ties the key to one purpose: addNOC refuses a key requested for an update, and updateNOC
  // refuses any other.
  d.fs_.keyUpdate = forUpdate;
  return octets(0x05, {std::move(*elements), concat(*sig)});
}

platform::Result<dm::Response> opCreds::commands::addRoot(Device& d, const tlv::Node& fields) {
  cluster::Args a(fields);
  const auto root = a.Bytes(0, 1, kMaxCert);
  if (a.Err()) return platform::Fail(*a.Err());
  locked l(d);
  if (!d.fs_.armed) return refuse(im::Status::kFailsafeRequired);
  // One root for each fail-safe, and only before its NOC. To use another root, the fail-safe has
  // to be ended first.
  if (d.fs_.root || d.fs_.noc) return refuse(im::Status::kConstraintError);
  auto c = cert::Parse(root);
  if (!c || !cert::ValidateRoot(*c)) return refuse(im::Status::kInvalidCommand);
  // The root only waits in the fail-safe state here. addNOC builds the fabric from it and then
  // clears it.
  d.fs_.root = Bytes(root.begin(), root.end());
  d.notify(Device::view::kOC, {0x0004});
  return dm::Response{};
}

// Checks shared by addNOC and updateNOC, to be called with the device locked. It changes no state:
// it returns either a fabric without its index, vendor and label, or the status to answer with.
// The first check that fails decides the status.
Device::checkedNOC Device::checkNOC(std::span<const std::uint8_t> root, std::span<const std::uint8_t> noc,
                                    std::optional<std::span<const std::uint8_t>> icac, const KeySet& ipk) const {
  auto n = cert::Parse(noc);
  if (!n || n->Type() != cert::Type::kNode) return {std::nullopt, kInvalidNOC};
  // The NOC must certify the key of the last CSR. Otherwise the node would hold a certificate
  // whose private key it does not have.
  if (!fs_.key || !std::equal(n->PublicKey.begin(), n->PublicKey.end(), fs_.key->PublicKey().begin(),
                              fs_.key->PublicKey().end())) {
    return {std::nullopt, kInvalidPublicKey};
  }
  if (auto [node, found] = n->NodeID(); !found || !operational(node)) return {std::nullopt, kInvalidNodeOpID};
  // The chain is checked against the current time only where a clock is configured.
  if (cfg_.CertClock != nullptr) {
    auto r = cert::Parse(root);
    if (!r) return {std::nullopt, kInvalidNOC};
    if (!sigma::verifyNOC(*r, noc, icac, cfg_.CertClock->Wall())) return {std::nullopt, kInvalidNOC};
  }
  // Whatever newFabric refuses also counts as an invalid NOC.
  auto f = newFabric(root, icac, noc, *fs_.key, ipk);
  if (!f) return {std::nullopt, kInvalidNOC};
  return {std::move(*f), kNOCOK};
}

platform::Result<dm::Response> opCreds::commands::addNOC(Device& d, const dm::Ctx& ctx, const tlv::Node& fields) {
  cluster::Args a(fields);
  const auto noc = a.Bytes(0, 0, kMaxCert);
  auto [icacBytes, hasICAC] = a.OptBytes(1, 0, kMaxCert);
  const auto ipkValue = a.Bytes(2, 16, 16);
  const auto admin = a.Uint(3, UINT64_MAX);
  const auto vendor = a.Uint(4, 0xFFFF);
  if (a.Err()) return platform::Fail(*a.Err());
  std::optional<std::span<const std::uint8_t>> icac;
  // An ICAC that is present but empty counts as none, so the NOC is then taken as issued by the
  // root directly.
  if (hasICAC && !icacBytes.empty()) icac = icacBytes;

  locked l(d);
  if (!d.fs_.armed) return refuse(im::Status::kFailsafeRequired);
  // The order of these checks decides which answer a caller gets. Failures of the fail-safe state
  // fail the command, while the later ones answer with a NOCResponse that has a status and no
  // index.
  if (d.fs_.noc) return refuse(im::Status::kConstraintError);
  if (!d.fs_.key || d.fs_.keyUpdate) return nocResponse(kMissingCsr, 0);
  if (!d.fs_.root) return nocResponse(kInvalidNOC, 0);
  if (d.fabricView().size() >= d.cfg_.SupportedFabrics) return nocResponse(kTableFull, 0);
  if (!operational(admin) && !catSubject(admin)) return nocResponse(kInvalidAdminSubject, 0);
  // The value becomes the only epoch key of key set 0, with start time 0.
  const KeySet ipk{.Policy = 0, .EpochKeys = {concat(ipkValue)}, .StartTimes = {0}};
  auto c = d.checkNOC(*d.fs_.root, noc, icac, ipk);
  if (c.status != kNOCOK) return nocResponse(c.status, 0);
  Device::fabric f = std::move(*c.f);
  // A fabric is told apart by its root public key and fabric ID together. The same ID under
  // another root is allowed, and so is another ID under the same root. Comparing keys and not
  // certificates also catches a root that was reissued with the same key.
  for (const Device::fabric* other : d.fabricView()) {
    if (other->id.Root.PublicKey == f.id.Root.PublicKey && other->id.FabricID == f.id.FabricID) {
      return nocResponse(kFabricConflict, 0);
    }
  }
  // Never a fabric without an index, however large the table was made.
  const std::uint8_t index = d.freeIndex();
  if (index == 0) return nocResponse(kTableFull, 0);
  f.id.Index = index;
  f.vendor = static_cast<std::uint16_t>(vendor);
  // Nothing has changed up to here, so each refusal above leaves the fail-safe as it was and the
  // caller can try again. The fabric stays in the fail-safe state, where a revert can still undo
  // it.
  d.fs_.added = std::move(f);
  d.fs_.noc = true;
  // The root and the key are used up. With noc set, addRoot, csrRequest and both NOC commands
  // refuse until this fail-safe has ended.
  d.fs_.root.reset();
  d.fs_.key.reset();
  // The fail-safe now belongs to the new fabric, which removing a fabric looks at too.
  d.fs_.fabric = index;
  // Later commands on this session then act for the new fabric, such as writing its key sets
  // before commissioning completes.
  if (ctx.Session != nullptr) ctx.Session->BindFabric(index);
  // The first access entry of the fabric. It gives the named subject the administer privilege over
  // CASE, without which the new fabric would start with no administrator.
  d.entries_.push_back(ACLEntry{.FabricIndex = index,
                                .Privilege = static_cast<std::uint8_t>(dm::Privilege::kAdminister),
                                .AuthMode = static_cast<std::uint8_t>(dm::AuthMode::kCASE),
                                .Subjects = {admin},
                                .Targets = {}});
  d.notify(Device::view::kOC, {0x0000, 0x0001, 0x0003, 0x0004});
  d.notify(Device::view::kACL, {0x0000});
  // Queued and not called here, because the device is locked. The callback and the index are
  // copied, so the call does not depend on this function's variables.
  if (d.cfg_.OnFabricAdded) d.later([cb = d.cfg_.OnFabricAdded, index] { cb(index); });
  return nocResponse(kNOCOK, index);
}

platform::Result<dm::Response> opCreds::commands::updateNOC(Device& d, const dm::Ctx& ctx, const tlv::Node& fields) {
  cluster::Args a(fields);
  const auto noc = a.Bytes(0, 0, kMaxCert);
  auto [icacBytes, hasICAC] = a.OptBytes(1, 0, kMaxCert);
  if (a.Err()) return platform::Fail(*a.Err());
  std::optional<std::span<const std::uint8_t>> icac;
  if (hasICAC && !icacBytes.empty()) icac = icacBytes;

  locked l(d);
  const std::uint8_t index = ctx.Subject.FabricIndex;
  const Device::fabric* current = d.findFabric(index);
  // The fail-safe must have been armed for this very fabric. One held by another fabric counts as
  // not armed.
  if (!d.fs_.armed || d.fs_.fabric != index) return refuse(im::Status::kFailsafeRequired);
  // An update keeps the root of the fabric, so a root added under the same fail-safe rules it out.
  if (d.fs_.noc || d.fs_.root) return refuse(im::Status::kConstraintError);
  if (current == nullptr) return nocResponse(kInvalidFabricIndex, 0);
  if (!d.fs_.key || !d.fs_.keyUpdate) return nocResponse(kMissingCsr, 0);
  // Checked against the root and IPK the fabric already has. Only the NOC, the ICAC and the key
  // are new.
  auto c = d.checkNOC(current->root, noc, icac, current->ipk);
  if (c.status != kNOCOK) return nocResponse(c.status, 0);
  // The node ID may change with an update, but the fabric ID may not.
  if (c.f->id.FabricID != current->id.FabricID) return nocResponse(kInvalidNOC, 0);
  Device::fabric f = std::move(*c.f);
  f.id.Index = index;
  f.vendor = current->vendor;
  f.label = current->label;
  // The replacement is kept beside the current fabric and does not overwrite it, so the old
  // certificates are still there if the fail-safe is reverted. Index, vendor and label were
  // carried over above, since checkNOC does not fill them in.
  d.fs_.updated = std::move(f);
  d.fs_.noc = true;
  d.fs_.key.reset();
  d.notify(Device::view::kOC, {0x0000, 0x0001});
  if (d.cfg_.OnFabricAdded) d.later([cb = d.cfg_.OnFabricAdded, index] { cb(index); });
  return nocResponse(kNOCOK, index);
}

platform::Result<dm::Response> opCreds::commands::updateLabel(Device& d, const dm::Ctx& ctx, const tlv::Node& fields) {
  cluster::Args a(fields);
  std::string label = a.Str(0, 32);
  if (a.Err()) return platform::Fail(*a.Err());
  locked l(d);
  const std::uint8_t index = ctx.Subject.FabricIndex;
  Device::fabric* f = d.findFabric(index);
  if (f == nullptr) return refuse(im::Status::kUnsupportedAccess);
  // Labels must differ between fabrics, but any number of them may be empty. Setting a fabric's
  // own label again is no conflict.
  if (!label.empty()) {
    for (const Device::fabric* other : d.fabricView()) {
      if (other->index() != index && other->label == label) return nocResponse(kLabelConflict, 0);
    }
  }
  f->label = std::move(label);
  d.notify(Device::view::kOC, {0x0001});
  d.save();
  // The success answer counts only if the new label could be saved.
  return whenSaved(l, platform::Result<dm::Response>{nocResponse(kNOCOK, index)});
}

platform::Result<dm::Response> opCreds::commands::removeFabric(Device& d, const dm::Ctx& ctx, const tlv::Node& fields) {
  cluster::Args a(fields);
  const auto index = static_cast<std::uint8_t>(a.Uint(0, 0xFF));
  if (a.Err()) return platform::Fail(*a.Err());
  // The table changes and is saved now, so the answer can tell whether the
  // removal is on disk; what the removal sets off (closing the fabric's
  // sessions among it) waits for the answer, which may go out on a session
  // of the very fabric being removed.
  Device::saveResult saved;
  std::vector<std::function<void()>> after;
  {
    locked l(d);
    // 0 and 255 are never the index of a fabric, so they are refused before the lookup.
    if (index == 0 || index == 255 || d.findFabric(index) == nullptr) return nocResponse(kInvalidFabricIndex, 0);
    saved = d.removeFabric(index);
    // Takes the queued calls away while the device is still locked, so that they go to ctx.Defer
    // below and do not run when the lock is given up.
    after = std::exchange(d.calls_, {});
  }
  for (auto& call : after) ctx.Defer(std::move(call));
  // A null result means that there was nothing to save. Otherwise a set value behind the pointer
  // is the error of the save, and the removal is answered as failed.
  if (saved && *saved) return refuse(im::Status::kFailure);
  return nocResponse(kNOCOK, index);
}

// Called with the device locked. It leaves the fabric's follow-up calls in the queue for the
// caller and returns the result of the save, or null if none was needed.
Device::saveResult Device::removeFabric(std::uint8_t index) {
  // A fabric that exists only in the fail-safe state is removed by undoing the fail-safe. It was
  // never saved, so there is nothing to write.
  if (fs_.added && fs_.added->index() == index) {
    revert();
    return nullptr;
  }
  // Nobody is left to complete or disarm a fail-safe the removed fabric
  // armed; left armed, it would refuse every other administrator until it
  // expired.
  if (fs_.armed && fs_.fabric == index) revert();
  dropFabric(index);
  auto saved = save();
  checkUncommissioned();
  return saved;
}

std::shared_ptr<dm::Cluster> newOpCreds(std::shared_ptr<Device> d) { return std::make_shared<opCreds>(std::move(d)); }

}  // namespace tandrel::device
