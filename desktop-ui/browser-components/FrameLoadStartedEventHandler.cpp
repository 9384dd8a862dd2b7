#include "FrameLoadStartedEventHandler.h"

namespace Melverin {
namespace BrowserComponents {

void FrameLoadStartedEventHandler::execute(MulticastDelegate* head, BrowserWindowProxy* window) {
  for (MulticastDelegate* member = head; member;) {
    MulticastDelegate* following = member->next();
    if (auto* handler = dynamic_cast<FrameLoadStartedEventHandler*>(member))
      handler->handle(window);
    member = following;
  }
}

}  // namespace BrowserComponents
}  // namespace Melverin
