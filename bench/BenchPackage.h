#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Installer packages for the benchmarks: their payloads, the package built
// with wixl and its cabinet taken out of it with msiinfo; and the place
// they run in.
class BenchPackage {
public:
    // Runs program to its end (at most 15 minutes); true when it exited 0.
    // Its standard output goes to *out, or nowhere; its errors are printed
    // when it fails.
    static bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr);
    // Points QUILLARY_ROOT, HOME and TMPDIR at folders in folder/env, so
    // that everything machine-wide and per user a bench makes stays inside.
    static void keepInside(const QString& folder);
    // Writes bytes to path, making its folder; false when it cannot.
    static bool writeFile(const QString& path, const QByteArray& bytes);
    // Four files of random bytes (from seed), megabytes in all, in folder;
    // their names in files.
    static bool randomPayload(const QString& folder, qint64 megabytes, QStringList& files, quint32 seed);
    // Copies of the system library folder's regular files (no links), in
    // name order, up to megabytes in all, in folder; their names in files.
    static bool programPayload(const QString& folder, qint64 megabytes, QStringList& files);

    struct Product {
        QString code;        // the product code
        QString guidPrefix;  // the first 24 characters of its GUIDs ("{5E550000-0000-4000-8000-")
        QString name;
        QString extraTable;  // an .idt table imported into the package, or empty
    };
    // The package folder/bench.msi of files (in folder: one component and
    // feature "Main" installing them to [ProgramFilesFolder]Bench) and its
    // cabinet folder/bench.cab; the payload's files are removed then.
    static bool build(const QString& folder, const QStringList& files, const Product& product, QString& msi, QString& cab);
};
