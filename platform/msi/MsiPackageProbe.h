#pragma once

#include <QString>

// Reads a package file once in a separate process (the program
// "quillary-msi-probe" beside the running program) before the database
// library opens it in this one: a damaged file that would make the library
// crash is refused with OpenFailed instead of taking the process down.
class MsiPackageProbe {
public:
    // True when the whole package could be read. Without the probe program
    // beside the running program (or at QUILLARY_MSI_PROBE), the package is
    // taken as readable.
    static bool isReadable(const QString& path);
    // The probe program used, empty when there is none.
    static QString probeProgram();
};
