// Results as they arrive from the browser host: any text must read as a
// result without throwing; a success read back must serialise, and its
// serialised form must read back to the same status and text. The same text
// also goes through the error callback's reader.
#include "CallResult.h"
#include "OutgoingCallbacks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Melverin::BrowserComponents;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CallResult result = CallResult::deserialize(text.c_str());
  if (result.status() == Success) {
    const std::string wire = result.serialize();
    CallResult back = CallResult::deserialize(wire.c_str());
    if (back.status() != Success || !back.result() || !result.result() ||
        std::strcmp(back.result(), result.result()) != 0)
      std::abort();
  } else {
    CallResult back = CallResult::deserialize(result.serialize());
    if (back.status() != result.status())
      std::abort();
  }
  ErrorCallback__ callback("onerror_fuzz", [](ErrorStatus, const char*) {});
  callback.invoke(text.c_str());
  return 0;
}
