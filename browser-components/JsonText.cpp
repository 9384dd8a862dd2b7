#include "JsonText.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>
#include <exception>
#include <memory>
#include <sstream>

namespace Melverin {
namespace BrowserComponents {
namespace JsonText {

namespace {

// One writer and one reader a thread, made once: building them costs more
// than most texts they handle. Both start afresh at every use.
Json::StreamWriter& writer() {
  thread_local const std::unique_ptr<Json::StreamWriter> made = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  return *made;
}

Json::CharReader& reader() {
  thread_local const std::unique_ptr<Json::CharReader> made = [] {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    // Bounds the reader's recursion over nested arrays and objects.
    builder["stackLimit"] = 256;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  return *made;
}

}  // namespace

std::string compact(const Json::Value& value) {
  // One stream a thread, emptied at every use: making a stream (and its
  // locale) costs more than writing most values.
  thread_local std::ostringstream out;
  out.str(std::string());
  out.clear();
  writer().write(value, &out);
  out << '\n';
  std::string text = out.str();
  out.str(std::string());
  return text;
}

bool parse(const char* text, std::size_t size, Json::Value* out) {
  *out = Json::Value();
  if (!text)
    return false;
  Json::Value value;
  std::string errors;
  try {
    if (!reader().parse(text, text + size, &value, &errors))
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
