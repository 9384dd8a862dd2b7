/*
 * Estimates a value's memory by walking it recursively, so the call depth follows the nesting of
 * maps and lists.
 */
#include "IPCHeldSize.h"

#include <QVariantList>
#include <QVariantMap>

namespace {
// The allocator's and the containers' share of each value and map node.
const qint64 kVariantBytes = 32;
const qint64 kNodeBytes = 64;
const qint64 kStringBytes = 32;

// Capacity counts UTF-16 units of two bytes, and includes space reserved beyond the text.
qint64 textBytes(const QString& text) { return kStringBytes + 2 * text.capacity(); }
}  // namespace

qint64 IPCHeldSize::of(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        qint64 total = kVariantBytes + kNodeBytes;
        const QVariantMap map = value.toMap();
        // A map holding one bool under a key of capacity 4 comes to 96 + 64 + 40 + 32 = 232.
        for (auto it = map.cbegin(); it != map.cend(); ++it) total += kNodeBytes + textBytes(it.key()) + of(it.value());
        return total;
    }
    case QMetaType::QVariantList: {
        qint64 total = kVariantBytes + kNodeBytes;
        for (const QVariant& element : value.toList()) total += 8 + of(element);
        return total;
    }
    case QMetaType::QString:
        return kVariantBytes + textBytes(value.toString());
    case QMetaType::QByteArray:
        return kVariantBytes + kStringBytes + value.toByteArray().capacity();
    default:
        return kVariantBytes;
    }
}
