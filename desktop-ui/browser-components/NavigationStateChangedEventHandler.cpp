#include "NavigationStateChangedEventHandler.h"

namespace Melverin {
namespace BrowserComponents {

void NavigationStateChangedEventHandler::execute(MulticastDelegate* head, BrowserWindowProxy* window, bool first, bool second) {
  for (MulticastDelegate* member = head; member;) {
    MulticastDelegate* following = member->next();
    if (auto* handler = dynamic_cast<NavigationStateChangedEventHandler*>(member))
      handler->handle(window, first, second);
    member = following;
  }
}

}  // namespace BrowserComponents
}  // namespace Melverin
