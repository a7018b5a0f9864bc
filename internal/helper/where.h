#pragma once
// Where tells the companion app how to reach the web page: by which host name
// and addresses, on which port, and which certificate to pin.
//
// Thread-safety: a plain value.
#include <string>
#include <vector>

namespace brivanta::helper {

struct Where {
  std::string Host;
  std::vector<std::string> Addresses;
  int WebPort = 0;
  std::string WebCert;  // the certificate pin; empty without a certificate
};

}  // namespace brivanta::helper
