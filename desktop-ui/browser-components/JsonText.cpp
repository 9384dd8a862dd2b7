#include "JsonText.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>
#include <exception>
#include <memory>

namespace Melverin {
namespace BrowserComponents {
namespace JsonText {

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

bool parse(const char* text, std::size_t size, Json::Value* out) {
  *out = Json::Value();
  if (!text)
    return false;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = false;
  // Bounds the reader's recursion over nested arrays and objects.
  builder["stackLimit"] = 256;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  try {
    if (!reader->parse(text, text + size, &value, &errors))
      return false;
  } catch (const std::exception&) {
    // The reader throws when nesting passes its stack limit.
    return false;
  }
  *out = std::move(value);
  return true;
}

bool parse(const char* text, Json::Value* out) {
  return parse(text, text ? std::strlen(text) : 0, out);
}

}  // namespace JsonText
}  // namespace BrowserComponents
}  // namespace Melverin
