#pragma once
// Checks of a maker's start that every maker's glue test makes alike: the
// units it put under the health registry, and a saved list that doesn't
// decode, which starts nothing and says why.
//
//   ASSERT_TRUE(driver::testing::hasUnits(s.reg, "acme", {"Acme Desk", "Acme 10.0.0.3"}));
//   driver::testing::expectBadListStartsNothing("acme", [](driver::driverEnv& env) { return startAcme(env); });
//
// Thread-safety: none; one test owns each call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/driver/testing/glue.h"
#include "internal/health/registry.h"

namespace brivanta::driver::testing {

// Whether reg holds one unit of kind per label, in that order; a test
// asserts it, so what follows may index the units.
inline ::testing::AssertionResult hasUnits(const health::Registry& reg, const std::string& kind,
                                           const std::vector<std::string>& labels) {
  const auto listed = reg.List();
  if (listed.size() != labels.size()) {
    return ::testing::AssertionFailure() << listed.size() << " units, want " << labels.size();
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (listed[i].Kind != kind || listed[i].Name != labels[i]) {
      return ::testing::AssertionFailure() << "unit " << i << " is " << listed[i].Kind << " \"" << listed[i].Name
                                           << "\", want " << kind << " \"" << labels[i] << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

// start, over a list of maker whose ID is a number, gives no accessories and
// logs the load's error: "<maker>: accounts.json: <maker>: json: cannot
// decode number into "id" of type string".
template <typename Start>
void expectBadListStartsNothing(const std::string& maker, Start&& start) {
  startEnv s;
  s.env.Accounts.Extra[maker] = R"([{"id": 5}])";
  EXPECT_TRUE(start(s.env).Accessories.empty());
  EXPECT_TRUE(s.log.Has(maker + ": accounts.json: " + maker + R"(: json: cannot decode number into "id" of type string)"))
      << s.log.All();
}

}  // namespace brivanta::driver::testing
