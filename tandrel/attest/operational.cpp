#include "tandrel/attest/operational.h"

#include "platform/csr.h"

namespace tandrel::attest {

platform::Result<platform::EcPrivateKey> NewOperationalKey() { return platform::EcPrivateKey::Generate(); }

platform::Result<std::vector<std::uint8_t>> CSR(const platform::EcPrivateKey& key) {
  return platform::CertificateRequest(key, "CSA");
}

}  // namespace tandrel::attest
