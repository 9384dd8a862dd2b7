#pragma once
// The steps every page call of the program's page objects follows once its
// function is found: read the arguments, run the function inside a call
// scope, encode its result. UI thread only.
#include "CallResult.h"
#include "MvSkerrowScriptableObject.h"
#include "PageCallArguments.h"

#include <json/value.h>

#include <functional>
#include <optional>

namespace MvSkerrow {

class PageCallRunner {
public:
    // A function's result: none (success without text) or a JSON value.
    using Result = std::optional<Json::Value>;
    using Thunk = std::function<Result()>;
    // Reads the arguments of a call and gives back the call to run.
    using Binder = Thunk (*)(ScriptableObject* object, Melverin::BrowserComponents::JsonRpcProxy* proxy,
                             PageCallArguments& arguments);

    // Parameters that are not JSON, not an object, or members of the wrong
    // kind: Failure without message, nothing run. Otherwise the call runs
    // inside a scope of object; an Exception it raises becomes a failure
    // with its status and message; a result becomes its compact JSON text.
    static Melverin::BrowserComponents::CallResult run(ScriptableObject* object,
                                                       Melverin::BrowserComponents::JsonRpcProxy* proxy,
                                                       const char* params, Binder bind);

    // One function of a page object's table.
    struct Entry {
        const char* name;
        Binder bind;
    };
    // Dispatch over a table: a null name fails with Failure and no message;
    // a name equal to no entry's (byte for byte) with "Target function does
    // not exist.".
    static Melverin::BrowserComponents::CallResult dispatch(ScriptableObject* object,
                                                            Melverin::BrowserComponents::JsonRpcProxy* proxy,
                                                            const char* functionName, const char* params,
                                                            const Entry* table, std::size_t count);
};

}  // namespace MvSkerrow
