#pragma once

#include "encoding/Utf16Codec.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringView>

// Reads a text file in bounded pieces, decoded as Utf16Codec::decode decodes
// the whole file (by its byte-order mark; without one as UTF-8, or as 8-bit
// text when the file is not valid UTF-8), and hands the text out in blocks
// of whole lines. The concatenated blocks are exactly the text that decoding
// the whole file gives, and a block ends only after a line ending (LF, CR LF
// or a lone CR; CR LF is never split) or at the end of the file. Memory is
// bounded by the piece size and the longest line, not by the file.
class IniTextReader {
public:
    static constexpr qsizetype kDefaultPieceBytes = 32 * 1024;

    // Opens the file; pieceBytes (at least 4) is how much is read at a time.
    explicit IniTextReader(const QString& path, qsizetype pieceBytes = kDefaultPieceBytes);

    enum class Step {
        Text,     // block holds the next lines; valid until the next call
        Restart,  // the file is read again from its start in another
                  // encoding: drop what the earlier blocks gave
        End,      // the whole file has been handed out
        Failed,   // the file cannot be opened or read
    };
    Step next(QStringView& block);

    // Whether text after the part a caller needs can still change how that
    // part reads (a file without a mark that may turn out not to be UTF-8):
    // a caller that has what it needs reads on to End or Restart only then.
    bool laterBytesMatter() const;
    // File bytes read so far, and the file's size when it was opened.
    qint64 bytesRead() const { return m_bytesRead; }
    qint64 fileSize() const { return m_fileSize; }

private:
    // Opens the file and reads its mark; false when it cannot be read.
    bool start();
    // Reads the next piece onto m_raw (Text), End at the end of the file.
    Step readPiece();
    // Decodes what m_raw holds of whole characters onto m_text; Restart
    // (after restart()) when the file must be read again another way.
    Step decodeRaw();
    // Reads the file again from its start: as 8-bit text (Latin1), or
    // decoded at once (Utf8, for a marked file that is not valid UTF-8).
    Step restart(Utf16Codec::Encoding encoding);

    QFile m_file;
    qsizetype m_pieceBytes;
    qint64 m_fileSize = 0;
    qint64 m_bytesRead = 0;
    bool m_started = false;
    bool m_atEnd = false;
    bool m_failed = false;
    // When set, a UTF-8 error restarts the file as 8-bit text; after the
    // restart m_encoding is Latin1.
    bool m_latin1Fallback = false;
    bool m_hadBom = false;
    Utf16Codec::Encoding m_encoding = Utf16Codec::Encoding::Utf8;
    QByteArray m_raw;         // bytes read and not yet decoded (a split character)
    QString m_text;           // decoded text not yet handed out
    qsizetype m_handedOut = 0;  // text at the front of m_text given in the last block
    qsizetype m_scanFrom = 0;   // m_text before this holds no complete line ending
};
