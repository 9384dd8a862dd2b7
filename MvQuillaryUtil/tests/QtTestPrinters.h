#pragma once

// Readable GoogleTest failure messages for Qt values. Internal linkage, so
// each test file that includes this has its own copy and no definition can
// clash with another test file's.

#include <QString>
#include <QVariant>

#include <ostream>

[[maybe_unused]] static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
[[maybe_unused]] static void PrintTo(const QVariant& value, std::ostream* os) {
    *os << value.typeName() << '(' << value.toString().toStdString() << ')';
}
