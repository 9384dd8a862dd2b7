#pragma once

#include "profileini/IniDocument.h"
#include "profileini/IniTextReader.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// IniDocument's look-ups straight from a file, which is read piece by piece
// (IniTextReader) rather than decoded whole: each gives what the same call on
// IniDocument::parse of the whole decoded file gives. A file that cannot be
// opened or read reads as an empty document. pieceBytes is how much of the
// file is read at a time (tests make it small).
class IniFileReader {
public:
    // Named sections in file order, each name once (its first spelling).
    static QStringList sectionNames(const QString& path, qsizetype pieceBytes = kPieceBytes);
    // Keys of the first section of the name in order, each once.
    static QStringList keys(const QString& path, const QString& section, qsizetype pieceBytes = kPieceBytes);
    // The text after the first "=" of the key's first line, blanks trimmed;
    // false when the section or key is absent.
    static bool rawValue(const QString& path, const QString& section, const QString& key, QString& value,
                         qsizetype pieceBytes = kPieceBytes);
    // (key, value) pairs of the first section of the name, first of each key.
    static QList<QPair<QString, QString>> entries(const QString& path, const QString& section,
                                                  IniDocument::ValueForm form = IniDocument::ValueForm::Trimmed,
                                                  qsizetype pieceBytes = kPieceBytes);

private:
    static constexpr qsizetype kPieceBytes = IniTextReader::kDefaultPieceBytes;
};
