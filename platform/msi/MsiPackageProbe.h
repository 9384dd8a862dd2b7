#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

// Reads a package file once in a separate process (the program
// "quillary-msi-probe" beside the running program) before the database
// library opens it in this one: a damaged file that would make the library
// crash is refused with OpenFailed instead of taking the process down.
class MsiPackageProbe {
public:
    // True when the whole package could be read. False when the probe
    // program (beside the running program, or at QUILLARY_MSI_PROBE) is
    // missing, cannot start, fails or takes longer than a minute: no probe,
    // no open.
    static bool isReadable(const QString& path);
    // The summary information of the file, read by the probe: property id
    // to QString or int. False when the probe is missing or fails.
    static bool readSummary(const QString& path, QHash<unsigned, QVariant>& properties);
    // The probe program used, empty when there is none.
    static QString probeProgram();
};
