/*
 * Names privilege levels and decides which level covers which, by plain switches with no state.
 */
#include "tandrel/dm/access.h"

#include <fmt/format.h>

namespace tandrel::dm {

std::string String(Privilege p) {
  switch (p) {
    case Privilege::kView:
      return "View";
    case Privilege::kProxyView:
      return "ProxyView";
    case Privilege::kOperate:
      return "Operate";
    case Privilege::kManage:
      return "Manage";
    case Privilege::kAdminister:
      return "Administer";
    case Privilege::kNone:
      break;
  }
  // Also reached by values outside the enum, so a stray 9 prints as Privilege(9).
  return fmt::format("Privilege({})", static_cast<int>(p));
}

bool Grants(Privilege holder, Privilege want) {
  // A table and not a numeric comparison, because the levels are no ladder: kManage is 4 and
  // kProxyView 2, yet Manage does not grant ProxyView.
  switch (holder) {
    case Privilege::kView:
      return want == Privilege::kView;
    case Privilege::kProxyView:
      return want == Privilege::kView || want == Privilege::kProxyView;
    case Privilege::kOperate:
      return want == Privilege::kView || want == Privilege::kOperate;
    case Privilege::kManage:
      return want == Privilege::kView || want == Privilege::kOperate || want == Privilege::kManage;
    case Privilege::kAdminister:
      return want >= Privilege::kView && want <= Privilege::kAdminister;
    case Privilege::kNone:
      break;
  }
  return false;
}

}  // namespace tandrel::dm
