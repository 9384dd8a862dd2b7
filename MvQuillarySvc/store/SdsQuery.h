#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The read side of the "SDS-V1" document language: what a field reads as
// text, whether a document meets a query pair, and projections. A path is
// a sequence of member names separated by "."; wherever a step meets an
// array, the array is transparent (the step applies to its elements).
class SdsQuery {
public:
    // A field read as text: a string as it is, a number as its decimal text,
    // a bool as "true" or "false"; anything else (missing, null, a map, a
    // list) is the empty text.
    static QString textOf(const QVariant& value);

    // True when the document meets (path, expected): the path's last step
    // reaches a text, number or bool equal to expected without regard to case
    // (an empty expected is met by any), or an array with such an element
    // (an empty expected is met by any non-empty array). A last step "zel"
    // falls back to the member "zels" when the object has no "zel".
    static bool holds(const QVariant& document, const QString& path, const QString& expected);
    // True when every pair of query holds, taken in key order; the values are
    // read with textOf.
    static bool meets(const QVariant& document, const QVariantMap& query);

    // For each key of projection, the list of every value its path reaches
    // (in document order); the projection's own values are not used.
    static QVariantMap project(const QVariant& document, const QVariantMap& projection);
};
