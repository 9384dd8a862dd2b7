// quillary-versioninfo-append FILE NAME=VALUE...: appends a version
// information block with the given strings to FILE (after zero bytes up to
// a multiple of 4), as the patch wrapper's build marks the program.
#include "VersionInfoWriter.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: quillary-versioninfo-append FILE NAME=VALUE...\n");
        return 2;
    }
    QList<QPair<QString, QString>> strings;
    for (int i = 2; i < args.size(); ++i) {
        const qsizetype eq = args.at(i).indexOf(QLatin1Char('='));
        if (eq <= 0) return 2;
        strings << qMakePair(args.at(i).left(eq), args.at(i).mid(eq + 1));
    }
    QFile file(args.at(1));
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) return 1;
    QByteArray bytes(int((4 - file.size() % 4) % 4), '\0');
    bytes += VersionInfoWriter::block(strings);
    return file.write(bytes) == bytes.size() ? 0 : 1;
}
