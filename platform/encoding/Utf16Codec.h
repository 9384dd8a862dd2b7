#pragma once

#include <QByteArray>
#include <QString>

// The one codec for the files the system calls UTF-16: they are written as
// UTF-16LE (with the byte-order mark where the file format wants it) and read
// by their byte-order mark, so UTF-16LE, UTF-16BE and UTF-8 files with a mark
// are all understood; a file without one is read in the caller's default.
class Utf16Codec {
public:
    enum class Encoding {
        Utf16LE,
        Utf16BE,
        Utf8,
        Latin1,  // an 8-bit ("ANSI") file that is not valid UTF-8
    };

    struct Decoded {
        QString text;
        Encoding encoding = Encoding::Utf8;  // what the bytes were read as
        bool hadBom = false;
        // UTF-16 bytes of odd count: the last, half code unit was dropped.
        bool truncated = false;
    };

    // UTF-16LE bytes of text, led by FF FE when withBom.
    static QByteArray encodeUtf16LE(const QString& text, bool withBom);
    // Bytes of text in any encoding (UTF-8 and UTF-16 with an optional mark,
    // Latin-1 without: characters above U+00FF become "?").
    static QByteArray encode(const QString& text, Encoding encoding, bool withBom);

    // Decodes bytes by their byte-order mark (EF BB BF, FF FE, FE FF); without
    // a mark in defaultEncoding. Defaulting to UTF-8, bytes that are not valid
    // UTF-8 are read as Latin-1 (an "ANSI" file) rather than with replacement
    // characters. Never fails: a half code unit at the end is dropped and
    // reported in truncated; unpaired surrogates are kept as they are.
    static Decoded decode(const QByteArray& bytes, Encoding defaultEncoding = Encoding::Utf8);

    // Reads and decodes a whole file. False (with *error) when it cannot be read.
    static bool readFile(const QString& path, Decoded& out, Encoding defaultEncoding = Encoding::Utf8,
                         QString* error = nullptr);
    // Writes text as UTF-16LE (with the mark when withBom), atomically: the
    // file holds the old or the new text, never part of one. Missing folders
    // are created. False (with *error) on failure; the old file is then kept.
    static bool writeFile(const QString& path, const QString& text, bool withBom, QString* error = nullptr);
    // Writes bytes atomically (temporary file in the same folder, flush, rename).
    static bool writeBytesAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
};
