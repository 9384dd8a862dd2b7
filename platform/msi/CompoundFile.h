#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

// The compound-file format installer databases, transforms and patches are
// stored in: a tree of storages (folders) and streams in one file. The
// reader takes the bytes of a file that is not trusted: every chain, the
// tree and the sizes are checked against the file, loops are refused, and
// the depth, the number of entries and the bytes read are bounded. The
// writer makes version-4 files (4096-byte sectors), small streams in the
// mini stream, each storage's children in a balanced tree.
class CompoundFile {
public:
    struct Storage;
    struct Stream {
        std::u16string name;
        QByteArray data;
    };
    struct Storage {
        std::u16string name;
        QByteArray clsid;  // 16 bytes, or empty for none
        std::vector<Stream> streams;
        std::vector<Storage> storages;
        const Stream* stream(const std::u16string& name) const;
        const Storage* storage(const std::u16string& name) const;
    };

    // Bounds on what a file may hold.
    static constexpr int maxDepth = 8;
    static constexpr int maxEntries = 1 << 16;
    static constexpr qint64 maxFileBytes = qint64(1) << 31;

    // Reads the file's root storage (named "Root Entry") into root. False
    // with *error for anything that is not a well-formed compound file.
    static bool read(const QByteArray& file, Storage& root, QString* error = nullptr);
    // The same, leaving out the streams of the root storage named in
    // leaveOut: their bytes are not read and root holds no entry for them.
    static bool readWithout(const QByteArray& file, const std::vector<std::u16string>& leaveOut, Storage& root,
                            QString* error = nullptr);
    // Where the stream name of the root storage lies in file when its
    // sectors follow each other (a large stream written in one piece): its
    // offset and length in file. False for a missing, small (mini-stream)
    // or scattered stream, or a file that is not well formed.
    static bool streamExtent(const uchar* file, qint64 size, const std::u16string& name, qint64& offset, qint64& length);
    // The file of root (its name is ignored); empty when it is larger than
    // the format here can hold (about 450 MiB).
    static QByteArray write(const Storage& root);
};
