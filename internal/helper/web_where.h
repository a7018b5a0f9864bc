#pragma once
// How the companion app finds the web page: the DNS-SD record advertised
// beside the Matter services, and the host, addresses, port and certificate
// pin the helper's manifest carries.
//
// Thread-safety: the functions keep no state; the function whereFunc returns
// may be called from any task.
#include <functional>
#include <string>
#include <vector>

#include "internal/helper/where.h"
#include "platform/error.h"
#include "platform/net/interfaces.h"
#include "tandrel/mdns/service.h"

namespace brivanta::helper {

// Zero or one record for the web address; none when the page is off or only
// reachable from this machine.
[[nodiscard]] std::vector<tandrel::mdns::Service> webService(const std::string& webAddr, const std::string& hostName,
                                                             const std::string& version);
[[nodiscard]] std::function<Where()> whereFunc(const std::string& webAddr, const std::string& pin);
// The usable IPv4 addresses of the interfaces that are up, in the system's order.
[[nodiscard]] std::vector<std::string> networkAddresses(
    const std::function<platform::Result<std::vector<platform::net::Interface>>()>& list);

}  // namespace brivanta::helper
