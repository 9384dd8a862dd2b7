#pragma once

#include <QObject>
#include <QString>

#include <atomic>

// Copies one file into "<target>.partial", 64 KiB at a time, keeping the count
// of bytes copied in an 8-byte little-endian trailer at the partial file's
// end, so a copy that was stopped or killed resumes where it was; at the end
// the trailer is cut off and the partial file takes the target's name (never
// over a file that is already there). copy() runs on the thread the object
// lives on; stop(), copied() and total() may be called from any thread.
class FileCopy : public QObject {
    Q_OBJECT
public:
    class LockedFile;

    static constexpr qint64 kChunkSize = 64 * 1024;
    static constexpr qint64 kTrailerSize = 8;
    // error(int) codes.
    enum Error { SourceUnreadable = 1, PartialUnusable = 2 };

    FileCopy(const QString& source, const QString& target, QObject* parent = nullptr);

    static QString partialPathOf(const QString& target) { return target + QStringLiteral(".partial"); }
    QString partialPath() const { return m_partialPath; }
    // Bytes copied so far (the trailer's value) and the source's size; never torn.
    qint64 copied() const { return m_offset.load(); }
    qint64 total() const { return m_total.load(); }
    // Asks the copy to end after the chunk it is on; the partial file keeps its trailer.
    void stop() { m_cancel.store(true); }

    // The count a trailer holds, read from its 8 bytes (little-endian), and back.
    static qint64 trailerValue(const QByteArray& bytes);
    static QByteArray trailerBytes(qint64 value);

public slots:
    // Does the whole copy and emits finished() once.
    void copy();

signals:
    void finished(bool succeeded);
    void progress(qint64 copied, qint64 total);
    void error(int code);

private:
    bool makeTargetFolder();
    bool reserve(LockedFile& partial);
    qint64 readTrailer(LockedFile& partial);
    bool writeTrailer(LockedFile& partial, qint64 value);
    bool copyChunks(int source, LockedFile& partial, bool& cancelled);

    std::atomic<bool> m_cancel{false};
    QString m_source;
    QString m_target;
    QString m_partialPath;
    std::atomic<qint64> m_total{0};
    std::atomic<qint64> m_offset{0};
};
