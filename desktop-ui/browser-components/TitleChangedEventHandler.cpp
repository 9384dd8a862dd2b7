#include "TitleChangedEventHandler.h"

namespace Melverin {
namespace BrowserComponents {

void TitleChangedEventHandler::execute(MulticastDelegate* head, BrowserWindowProxy* window, const std::wstring& title) {
  for (MulticastDelegate* member = head; member;) {
    MulticastDelegate* following = member->next();
    if (auto* handler = dynamic_cast<TitleChangedEventHandler*>(member))
      handler->handle(window, title);
    member = following;
  }
}

}  // namespace BrowserComponents
}  // namespace Melverin
