#pragma once

#include <QByteArray>
#include <QMap>
#include <QVariant>

// The summary-information stream ("\005SummaryInformation") of installer
// files: one property set of numbered properties, texts (VT_LPSTR, in
// the set's code page 1252) and integers (VT_I2 for the code page,
// VT_I4 otherwise).
class MsiPropertySet {
public:
    static constexpr char16_t streamName[] = u"\u0005SummaryInformation";
    // The stream of properties: id -> QString or int.
    static QByteArray write(const QMap<unsigned, QVariant>& properties);
    // The properties of a stream (texts and integers; other types are left
    // out). False for a stream that is not a property set; sizes and counts
    // are checked against the stream.
    static bool read(const QByteArray& stream, QMap<unsigned, QVariant>& properties);
};
