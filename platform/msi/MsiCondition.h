#pragma once

#include <QString>
#include <functional>

// The installer's condition language, evaluated against what a session
// knows. Operands: property names, "%NAME" environment variables, "$comp" /
// "?comp" (a component's action / installed state), "&feat" / "!feat" (a
// feature's action / installed state), quoted texts and integers.
// Operators by rising precedence: Imp, Eqv, Xor, Or, And, Not; comparisons
// = <> < > <= >=, substring >< << >> (on two integers: bitwise AND, high
// word, low word), each with a "~" prefix for a case-insensitive comparison;
// parentheses. Keywords are case-insensitive. Nesting deeper than maxDepth
// (parentheses and Not) is an error, so hostile input cannot exhaust the stack.
class MsiCondition {
public:
    // MSICONDITION_* values.
    enum Result { False = 0, True = 1, None = 2, Error = 3 };
    static constexpr int maxDepth = 64;

    struct Source {
        // The value of a property (empty when not set).
        std::function<QString(const QString&)> property;
        // The value of an environment variable.
        std::function<QString(const QString&)> environment;
        // Installer states (-1 unknown, 1 advertised, 2 absent, 3 local, 4
        // source); false when there is no such feature or component.
        std::function<bool(const QString&, bool installed, int& state)> feature;
        std::function<bool(const QString&, bool installed, int& state)> component;
    };

    // None for an empty (or blank) condition, Error when it does not parse.
    static Result evaluate(const QString& condition, const Source& source);
};
