#include "AddressChangedEventHandler.h"

namespace Melverin {
namespace BrowserComponents {

void AddressChangedEventHandler::execute(MulticastDelegate* head, BrowserWindowProxy* window, const std::wstring& url) {
  for (MulticastDelegate* member = head; member;) {
    MulticastDelegate* following = member->next();
    if (auto* handler = dynamic_cast<AddressChangedEventHandler*>(member))
      handler->handle(window, url);
    member = following;
  }
}

}  // namespace BrowserComponents
}  // namespace Melverin
