#include "FrameLoadEndedEventHandler.h"

namespace Melverin {
namespace BrowserComponents {

void FrameLoadEndedEventHandler::execute(MulticastDelegate* head, BrowserWindowProxy* window) {
  for (MulticastDelegate* member = head; member;) {
    MulticastDelegate* following = member->next();
    if (auto* handler = dynamic_cast<FrameLoadEndedEventHandler*>(member))
      handler->handle(window);
    member = following;
  }
}

}  // namespace BrowserComponents
}  // namespace Melverin
