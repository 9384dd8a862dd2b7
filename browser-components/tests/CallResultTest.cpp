#include "CallResult.h"
#include "Exception.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

using namespace Melverin::BrowserComponents;

namespace {

std::string textOf(const char* text) { return text ? text : "<none>"; }

}  // namespace

TEST(CallResultTest, SerialisesInTheWireForm) {
  struct Case {
    CallResult result;
    std::string wire;
  };
  const Case cases[] = {
      {CallResult::createSuccessResult("true"), "{\"retCode\":0,\"retValue\":true}\n"},
      {CallResult::createSuccessResult(nullptr), "{\"retCode\":0,\"retValue\":null}\n"},
      {CallResult::createSuccessResult("{\"b\":1,\"a\":[1,\"x\"]}"),
       "{\"retCode\":0,\"retValue\":{\"a\":[1,\"x\"],\"b\":1}}\n"},
      {CallResult::createFailureResult(Failure, "Target function does not exist."),
       "{\"retCode\":1,\"retErrorString\":\"Target function does not exist.\"}\n"},
      {CallResult::createFailureResult(Failure, nullptr), "{\"retCode\":1}\n"},
      {CallResult::createFailureResult(static_cast<ErrorStatus>(-7), "x"),
       "{\"retCode\":-7,\"retErrorString\":\"x\"}\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result.serialize(), c.wire);
}

TEST(CallResultTest, ASuccessWhoseTextIsNotJsonRaisesBadException) {
  CallResult result = CallResult::createSuccessResult("{not json");
  EXPECT_THROW(result.serialize(), std::bad_exception);
  EXPECT_EQ(result.status(), Success);
  EXPECT_STREQ(result.result(), "{not json");
}

TEST(CallResultTest, DeserialisesEveryFormAndNeverThrows) {
  struct Case {
    const char* text;
    ErrorStatus status;
    std::string result;
  };
  const std::string notObject = "input is not a json object";
  const std::string noCode = "'retCode' is not present or not int in CallResult::deserialize";
  const Case cases[] = {
      {nullptr, Success, "<none>"},
      {"null", Failure, noCode},
      {"[1]", Failure, notObject},
      {"7", Failure, notObject},
      {"{broken", Failure, notObject},
      {"{\"retCode\":5}", static_cast<ErrorStatus>(5), "<none>"},
      {"{\"retCode\":5,\"retErrorString\":7}", Failure,
       "'retErrorString' is not a string in CallResult::deserialize"},
      {"{\"retCode\":\"0\"}", Failure, noCode},
      {"{\"retCode\":4294967296}", Failure, noCode},
      {"{\"retCode\":2,\"retErrorString\":\"gone\"}", Unavailable, "gone"},
      {"{\"retCode\":0}", Success, "null\n"},
      {"{\"retCode\":0,\"retValue\":{\"z\":1,\"a\":\"\\u00e9\"}}", Success, "{\"a\":\"\xc3\xa9\",\"z\":1}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(textOf(c.text));
    CallResult r = CallResult::deserialize(c.text);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(textOf(r.result()), c.result);
  }
}

TEST(CallResultTest, DeepNestingIsAFailureNotACrash) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  const std::string wire = "{\"retCode\":0,\"retValue\":" + deep + "}";
  EXPECT_EQ(CallResult::deserialize(wire.c_str()).status(), Failure);
  EXPECT_THROW(CallResult::createSuccessResult(deep.c_str()).serialize(), std::bad_exception);
}

TEST(CallResultTest, ARoundTripKeepsStatusAndValue) {
  const CallResult results[] = {
      CallResult::createSuccessResult("[1,2,{\"k\":\"v\"}]"),
      CallResult::createSuccessResult("\"text\""),
      CallResult::createFailureResult(Unavailable, "no engine"),
      CallResult::createFailureResult(Failure, nullptr),
  };
  for (const CallResult& r : results) {
    const std::string wire = r.serialize();
    CallResult back = CallResult::deserialize(wire.c_str());
    // Read back, handed on, and copied, a result keeps its wire form.
    EXPECT_EQ(back.serialize(), wire);
    EXPECT_EQ(CallResult(back).serialize(), wire);
    EXPECT_EQ(back, CallResult(back));
    EXPECT_EQ(back.status(), r.status());
    if (r.status() == Success)
      EXPECT_EQ(textOf(back.result()), textOf(r.result()) + "\n");
    else
      EXPECT_EQ(textOf(back.result()), textOf(r.result()));
  }
}

TEST(CallResultTest, CopiesAreIndependentAndMovesTakeTheRecord) {
  CallResult a = CallResult::createFailureResult(Failure, "first");
  a.serialize();
  CallResult b(a);
  EXPECT_EQ(b, a);
  EXPECT_NE(b.result(), a.result());  // a fresh copy of the text
  b = CallResult::createSuccessResult("1");
  EXPECT_STREQ(a.result(), "first");
  EXPECT_NE(a, b);
  CallResult c(std::move(b));
  EXPECT_STREQ(c.result(), "1");
  // The serialized text of a result stays valid until its next serialize.
  const char* wire = a.serialize();
  CallResult d(a);
  EXPECT_STREQ(wire, "{\"retCode\":1,\"retErrorString\":\"first\"}\n");
}

TEST(ExceptionTest, CarriesItsStatusAndACopyOfItsMessage) {
  std::string text = "engine gone";
  Exception e(Unavailable, text.c_str());
  text = "changed";
  EXPECT_EQ(e.status(), Unavailable);
  EXPECT_STREQ(e.message(), "engine gone");
  Exception copy(e);
  EXPECT_EQ(copy, e);
  Exception none(Unavailable, nullptr);
  EXPECT_EQ(none.message(), nullptr);
  EXPECT_NE(none, e);
  try {
    throw Exception(Failure, "thrown");
  } catch (Exception caught) {
    EXPECT_STREQ(caught.message(), "thrown");
  }
}
