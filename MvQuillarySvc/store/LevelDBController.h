#pragma once

#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <leveldb/status.h>

#include <functional>
#include <memory>

namespace leveldb {
class DB;
class WriteBatch;
}  // namespace leveldb

// The service's only access to persistent storage: one LevelDB database whose
// keys and values are texts, handed to LevelDB as UTF-8. It knows nothing of
// documents or JSON; SdsHandler builds those on top of it.
//
// Single reads and writes take no lock of the database (LevelDB serialises
// them itself); one mutex guards the write batch, another the last status.
// Reads (get, getAll, forEach) may come from several threads at once: the
// service answers other accounts' reads on threads of their own; every
// other call comes from the main thread.
// Writes are not synced (LevelDB's sync=false): each write has reached the
// operating system when it returns, so it survives the death of the process;
// a crash of the machine may lose the latest writes.
class LevelDBController {
public:
    // Opens (creating when missing, compression off) the database in the
    // folder path. When opening fails the controller has no database: every
    // operation then fails and lastStatus() holds the open error.
    explicit LevelDBController(const QString& path);
    virtual ~LevelDBController();
    LevelDBController(const LevelDBController&) = delete;
    LevelDBController& operator=(const LevelDBController&) = delete;

    // The status of the last open, get, put, remove or commit.
    virtual leveldb::Status lastStatus() const;
    virtual QString path() const;
    // True and value set when key is stored; false (value unchanged) when it
    // is missing or cannot be read. The value is read up to its first zero byte.
    virtual bool get(const QString& key, QString& value);
    // Adds every record to map (existing entries of other keys are kept);
    // false only when the database cannot be iterated.
    virtual bool getAll(QVariantMap& map);
    // Calls visit(key, value) for every record in key order (LevelDB's byte
    // order of the UTF-8 keys); visit returns false to stop. False when the
    // database cannot be iterated or the iteration failed.
    virtual bool forEach(const std::function<bool(const QString& key, const QString& value)>& visit);
    // True when the delete succeeded (also for a key that did not exist).
    virtual bool remove(const QString& key);
    // True when the write succeeded. A key or value holding a zero character
    // is refused (false, nothing written): it could not be read back whole.
    virtual bool put(const QString& key, const QString& value);

    // The one write batch. beginBatch is false when a batch is open already
    // (which is kept as it is); the others are false when none is open.
    virtual bool beginBatch();
    virtual bool clearBatch();
    virtual bool batchRemove(const QString& key);
    // False also for a key or value holding a zero character (not added).
    virtual bool batchPut(const QString& key, const QString& value);
    // Writes the batch in one atomic write and closes it, also when the write
    // fails (its changes are then lost). True when the write succeeded.
    virtual bool commitBatch();

private:
    // Records the status of an operation; its ok().
    bool noteStatus(const leveldb::Status& status);

    std::unique_ptr<leveldb::DB> m_db;
    mutable QMutex m_statusMutex;
    leveldb::Status m_status;
    std::unique_ptr<leveldb::WriteBatch> m_batch;
    QMutex m_batchMutex;
    QString m_path;
};
