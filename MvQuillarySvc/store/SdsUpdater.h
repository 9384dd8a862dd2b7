#pragma once

#include <QString>
#include <QVariant>

// The write side of the "SDS-V1" document language: one update operation
// ("$set", "$unset", "$push", "$pull") applied along a JSON path.
//
// Path steps, separated by "." (also inside a filter):
// - a member name;
// - name[{...}]: the member, when it is an object that passes the filter, or
//   those of its elements that pass (every member of the filter, read as
//   text, equals the same member of the element, exactly);
// - "$parent": the rest of the path applies to the object holding the member
//   the step before selected.
// Arrays met on the way are transparent. Intermediate steps never create
// members: a path through a missing member changes nothing.
class SdsUpdater {
public:
    // True for the four operators, compared without regard to case.
    static bool isOperator(const QString& op);
    // Applies op (one of the four) with value along path to document, in place.
    static void apply(QVariant& document, const QString& path, const QString& op, const QVariant& value);
};
