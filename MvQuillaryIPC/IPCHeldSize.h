#pragma once

#include <QVariant>

// About how many bytes of memory a parsed message takes up: a map of
// variants is many times larger than its JSON text (every key, value and
// node is an allocation of its own), so limits on what a peer may make the
// process hold count this, not the text's length. Linear in the number of
// values, not in their size.
class IPCHeldSize {
public:
    static qint64 of(const QVariant& value);
};
