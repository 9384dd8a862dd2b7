/*
 * Finds a page function by name in a table, lets its binder turn the arguments into a thunk, and
 * runs that thunk only when the decoding went well. The answer is built from the thunk's result or
 * from the Exception it raised.
 */
#include "PageCallRunner.h"

#include "Exception.h"
#include "JsonText.h"

#include <cstring>

namespace MvSkerrow {

using Melverin::BrowserComponents::CallResult;
using Melverin::BrowserComponents::Exception;
using Melverin::BrowserComponents::Failure;

CallResult PageCallRunner::run(ScriptableObject* object, Melverin::BrowserComponents::JsonRpcProxy* proxy,
                               const char* params, Binder bind) {
    // Lives until run returns, so texts the thunk holds from it stay valid during the call.
    PageCallArguments arguments;
    if (!arguments.parse(params))
        return CallResult::createFailureResult(Failure, nullptr);
    Thunk call = bind(object, proxy, arguments);
    if (!arguments.ok())
        return CallResult::createFailureResult(Failure, nullptr);
    CallScope scope;
    try {
        ScriptableObject::openScope(object, scope);
        // The call may destroy object, so from here on only scope is used; closeScope finds out
        // from it whether the object still exists.
        Result result = call();
        CallResult answer = result ? CallResult::createSuccessResult(
                                         Melverin::BrowserComponents::JsonText::compact(*result).c_str())
                                   : CallResult::createSuccessResult(nullptr);
        ScriptableObject::closeScope(scope);
        return answer;
    } catch (const Exception& e) {
        ScriptableObject::closeScope(scope);
        return CallResult::createFailureResult(e.status(), e.message());
    }
}

CallResult PageCallRunner::dispatch(ScriptableObject* object, Melverin::BrowserComponents::JsonRpcProxy* proxy,
                                    const char* functionName, const char* params, const Entry* table,
                                    std::size_t count) {
    if (!functionName)
        return CallResult::createFailureResult(Failure, nullptr);
    // The first match wins, so a second entry of the same name is not reached.
    for (std::size_t i = 0; i < count; ++i)
        if (std::strcmp(functionName, table[i].name) == 0)
            return run(object, proxy, params, table[i].bind);
    return CallResult::createFailureResult(Failure, "Target function does not exist.");
}

}  // namespace MvSkerrow
