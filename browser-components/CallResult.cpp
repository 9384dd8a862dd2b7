#include "CallResult.h"

#include "JsonText.h"

#include <exception>
#include <limits>
#include <optional>
#include <string>

namespace Melverin {
namespace BrowserComponents {

struct CallResultImp {
  ErrorStatus status = Success;
  // A success read from its wire form holds its value as read, and its text
  // is written from it when asked for: handing the result on (serialize)
  // then neither writes nor parses the text again.
  mutable std::optional<std::string> text;
  std::optional<Json::Value> value;
  mutable std::optional<std::string> serialized;

  const std::optional<std::string>& textOf() const {
    if (!text && value)
      text = JsonText::compact(*value);
    return text;
  }
};

namespace {

std::optional<std::string> copyOf(const char* text) {
  if (!text)
    return std::nullopt;
  return std::string(text);
}

CallResultImp* make(ErrorStatus status, std::optional<std::string> text) {
  auto* imp = new CallResultImp;
  imp->status = status;
  imp->text = std::move(text);
  return imp;
}

}  // namespace

CallResult::CallResult(CallResultImp* imp) : m_imp(imp) {}

CallResult CallResult::createSuccessResult(const char* result) {
  return CallResult(make(Success, copyOf(result)));
}

CallResult CallResult::createFailureResult(ErrorStatus status, const char* message) {
  return CallResult(make(status, copyOf(message)));
}

CallResult CallResult::deserialize(const char* text) {
  if (!text)
    return createSuccessResult(nullptr);
  Json::Value root;
  if (!JsonText::parse(text, &root) || !(root.isObject() || root.isNull()))
    return createFailureResult(Failure, "input is not a json object");
  const Json::Value code = root.isObject() ? root.get("retCode", Json::Value()) : Json::Value();
  if (!code.isInt())
    return createFailureResult(Failure, "'retCode' is not present or not int in CallResult::deserialize");
  const auto status = static_cast<ErrorStatus>(code.asInt());
  if (status != Success) {
    if (!root.isMember("retErrorString"))
      return createFailureResult(status, nullptr);
    const Json::Value& message = root["retErrorString"];
    if (!message.isString())
      return createFailureResult(Failure, "'retErrorString' is not a string in CallResult::deserialize");
    return createFailureResult(status, message.asCString());
  }
  CallResult read(make(Success, std::nullopt));
  read.m_imp->value = root.get("retValue", Json::Value());
  return read;
}

CallResult::CallResult(const CallResult& other)
    : m_imp(make(other.m_imp->status, other.m_imp->textOf())) {}

CallResult::CallResult(CallResult&& other) noexcept : m_imp(other.m_imp) {
  other.m_imp = nullptr;
}

CallResult& CallResult::operator=(const CallResult& other) {
  if (this != &other) {
    CallResultImp* copy = make(other.m_imp->status, other.m_imp->textOf());
    delete m_imp;
    m_imp = copy;
  }
  return *this;
}

CallResult::~CallResult() { delete m_imp; }

const char* CallResult::serialize() const {
  Json::Value object(Json::objectValue);
  if (m_imp->status != Success && m_imp->text)
    object["retErrorString"] = *m_imp->text;
  if (m_imp->status == Success && m_imp->value) {
    object["retValue"] = *m_imp->value;
  } else if (m_imp->status == Success) {
    Json::Value value;
    if (m_imp->text && !JsonText::parse(m_imp->text->data(), m_imp->text->size(), &value))
      throw std::bad_exception();
    object["retValue"] = value;
  }
  object["retCode"] = static_cast<Json::Int>(m_imp->status);
  m_imp->serialized = JsonText::compact(object);
  return m_imp->serialized->c_str();
}

ErrorStatus CallResult::status() const { return m_imp->status; }

const char* CallResult::result() const {
  const std::optional<std::string>& text = m_imp->textOf();
  return text ? text->c_str() : nullptr;
}

bool CallResult::operator==(const CallResult& other) const {
  return m_imp->status == other.m_imp->status && m_imp->textOf() == other.m_imp->textOf();
}

}  // namespace BrowserComponents
}  // namespace Melverin
