// A page call's parameter text as a page may send it, read by the page
// objects' dispatch: the first line names the function of a small table
// whose entries read members of every kind; the rest is the parameter text.
// Any bytes must be answered with a result (never a crash, an exception
// escaping or a scope left open), and a success must carry what the rules
// allow: integers in range, and texts only from JSON strings.
#include "CallResult.h"
#include "Exception.h"
#include "PageCallRunner.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using MvSkerrow::PageCallArguments;
using MvSkerrow::PageCallRunner;
using Melverin::BrowserComponents::CallResult;
using Melverin::BrowserComponents::JsonRpcProxy;

namespace {

class Target : public MvSkerrow::ScriptableObject {
public:
    CallResult invoke(JsonRpcProxy*, const char*, const char*) override {
        return CallResult::createSuccessResult(nullptr);
    }
};

void check(bool condition) {
    if (!condition)
        std::abort();
}

const PageCallRunner::Entry kTable[] = {
    {"texts",
     [](MvSkerrow::ScriptableObject*, JsonRpcProxy*, PageCallArguments& a) -> PageCallRunner::Thunk {
         const char* t1 = a.text("url");
         const char* t2 = a.text("parameters");
         const int n = a.integer("method");
         const bool b = a.boolean("encoded");
         if (a.ok()) {
             check(!t1 || a.root()["url"].isString());
             check(!t2 || a.root()["parameters"].isString());
         }
         return [=]() -> PageCallRunner::Result {
             Json::Value out(Json::objectValue);
             out["n"] = n;
             out["b"] = b;
             out["t"] = t1 ? t1 : "";
             return out;
         };
     }},
    {"balloon",
     [](MvSkerrow::ScriptableObject*, JsonRpcProxy*, PageCallArguments& a) -> PageCallRunner::Thunk {
         const MvSkerrow::BalloonOptions o = a.balloonOptions("options");
         return [=]() -> PageCallRunner::Result { return Json::Value(o.title + o.content + std::to_string(o.timeout)); };
     }},
    {"raise",
     [](MvSkerrow::ScriptableObject*, JsonRpcProxy*, PageCallArguments& a) -> PageCallRunner::Thunk {
         const int n = a.integer("state");
         return [=]() -> PageCallRunner::Result {
             if (n % 2)
                 throw Melverin::BrowserComponents::Exception(Melverin::BrowserComponents::Unavailable, nullptr);
             return PageCallRunner::Result();
         };
     }},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t line = input.find('\n');
    const std::string name = input.substr(0, line);
    const bool noParams = line == std::string::npos;
    const std::string params = noParams ? std::string() : input.substr(line + 1);

    // The argument reader on its own, on the bytes as they are.
    PageCallArguments arguments;
    if (arguments.parse(params.data(), params.size())) {
        check(arguments.root().isNull() || arguments.root().isObject());
        for (const char* member : {"state", "settings", "minimizeWindow", "options", "", "url"}) {
            arguments.text(member);
            int n = 0;
            PageCallArguments::integerOf(arguments.root().isObject() ? arguments.root()[member] : Json::Value(), n);
            arguments.boolean(member);
            arguments.balloonOptions(member);
        }
    }

    // The dispatch, as the channel calls it (a terminated text, or none).
    Target object;
    const CallResult r = PageCallRunner::dispatch(&object, nullptr, name.c_str(), noParams ? nullptr : params.c_str(),
                                                  kTable, sizeof(kTable) / sizeof(kTable[0]));
    check(object.activeCalls().empty());
    if (r.status() == Melverin::BrowserComponents::Success && r.result())
        check(std::strlen(r.result()) > 0 && r.result()[std::strlen(r.result()) - 1] == '\n');
    return 0;
}
