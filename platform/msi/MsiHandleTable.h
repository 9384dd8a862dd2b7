#pragma once

#include "msi/MsiTypes.h"

#include <QMutex>
#include <QHash>
#include <memory>

// One open object of the installer-database layer (database, view, record or
// summary information). Concrete kinds are private to the layer.
class MsiObject {
public:
    enum class Kind { Database, View, Record, Summary, Session };
    explicit MsiObject(Kind kind) : m_kind(kind) {}
    virtual ~MsiObject() = default;
    MsiObject(const MsiObject&) = delete;
    MsiObject& operator=(const MsiObject&) = delete;
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The process-wide table behind the 32-bit handles. Each handle holds one
// reference to its object; an object lives while a handle or a caller's
// shared pointer holds it (a view keeps its database alive). Handles are
// never reused while the process runs, so a stale handle fails with
// InvalidHandle instead of naming another object. Thread-safe.
class MsiHandleTable {
public:
    static MsiHandleTable& instance();

    // A new handle for object (never 0).
    MsiHandle add(std::shared_ptr<MsiObject> object);
    // The object of handle when it is of kind, else null.
    std::shared_ptr<MsiObject> get(MsiHandle handle, MsiObject::Kind kind) const;
    // Closes handle; false when it was not open.
    bool close(MsiHandle handle);
    // Number of open handles (for leak checks in tests).
    int openCount() const;

private:
    MsiHandleTable() = default;
    mutable QMutex m_mutex;
    QHash<MsiHandle, std::shared_ptr<MsiObject>> m_objects;
    MsiHandle m_next = 1;
};
