#include "msi/MsiDatabase.h"

#include "msi/MsiLibraryLog.h"
#include "msi/MsiObjects.h"
#include "msi/MsiPackageProbe.h"
#include "msi/MsiSql.h"
#include "msi/MsiTransform.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <unistd.h>

#include <atomic>

QRecursiveMutex& msiLibraryMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

namespace {
std::atomic<uint64_t> g_schemaGeneration{1};
}

uint64_t msiSchemaGeneration() { return g_schemaGeneration.load(); }
void msiSchemaMayChange() { ++g_schemaGeneration; }

namespace {

// "#<digits>" names an open database handle.
bool parseHandleName(const QString& path, MsiHandle& handle)
{
    if (path.size() < 2 || path[0] != QLatin1Char('#')) return false;
    bool ok = false;
    const uint value = path.mid(1).toUInt(&ok, 10);
    if (!ok) return false;
    handle = value;
    return true;
}

std::shared_ptr<MsiDatabaseObject> database(MsiHandle db)
{
    return msiObject<MsiDatabaseObject>(db, MsiObject::Kind::Database);
}

// Forgets what the object remembers of its tables when a statement may have
// changed them since. Under msiLibraryMutex().
void checkSchema(MsiDatabaseObject& object)
{
    const uint64_t now = msiSchemaGeneration();
    if (object.schemaGeneration == now) return;
    object.tables.clear();
    object.columns.clear();
    object.schemaGeneration = now;
}

}  // namespace

uint32_t MsiDatabase::open(const QString& path, OpenMode mode, MsiHandle& db, const QString& outputPath)
{
    db = 0;
    MsiHandle named = 0;
    if (parseHandleName(path, named)) {
        auto existing = MsiHandleTable::instance().get(named, MsiObject::Kind::Database);
        if (!existing) return MsiResult::InvalidHandle;
        db = MsiHandleTable::instance().add(existing);
        return MsiResult::Success;
    }
    if (path.isEmpty()) return MsiResult::InvalidParameter;
    if (mode != OpenMode::Create && !QFileInfo(path).isFile()) return MsiResult::OpenFailed;
    // The database library is not robust against every damaged file: the
    // package is read once in a process of its own first.
    if (mode != OpenMode::Create && !MsiPackageProbe::isReadable(path)) return MsiResult::OpenFailed;

    guint flags = 0;
    switch (mode) {
    case OpenMode::ReadOnly: flags = LIBMSI_DB_FLAGS_READONLY; break;
    case OpenMode::Transact: flags = LIBMSI_DB_FLAGS_TRANSACT; break;
    case OpenMode::Create: flags = LIBMSI_DB_FLAGS_CREATE; break;
    case OpenMode::Patch: flags = LIBMSI_DB_FLAGS_PATCH | LIBMSI_DB_FLAGS_READONLY; break;
    }
    const QByteArray file = QFile::encodeName(path);
    const QByteArray persist = QFile::encodeName(outputPath.isEmpty() ? path : outputPath);
    // The library's messages go to the program's log, not to its stderr.
    MsiLibraryLog::install();
    QMutexLocker lock(&msiLibraryMutex());
    GError* error = nullptr;
    LibmsiDatabase* handle = libmsi_database_new(
        file.constData(), flags, flags & LIBMSI_DB_FLAGS_READONLY ? nullptr : persist.constData(), &error);
    if (!handle) {
        g_clear_error(&error);
        return MsiResult::OpenFailed;
    }
    auto object = std::make_shared<MsiDatabaseObject>();
    object->db = handle;
    object->path = path;
    object->readOnly = (flags & LIBMSI_DB_FLAGS_READONLY) != 0;
    db = MsiHandleTable::instance().add(object);
    return MsiResult::Success;
}

uint32_t MsiDatabase::openAs(MsiHandle db, const QString& path, MsiHandle& out)
{
    out = 0;
    auto existing = database(db);
    if (!existing) return MsiResult::InvalidHandle;
    if (!existing->readOnly) return MsiResult::FunctionFailed;
    auto object = std::make_shared<MsiDatabaseObject>();
    {
        QMutexLocker lock(&msiLibraryMutex());
        object->db = LIBMSI_DATABASE(g_object_ref(existing->db));
    }
    object->path = path;
    object->readOnly = true;
    out = MsiHandleTable::instance().add(object);
    return MsiResult::Success;
}

uint32_t MsiDatabase::commit(MsiHandle db)
{
    auto object = database(db);
    if (!object) return MsiResult::InvalidHandle;
    if (object->readOnly) return MsiResult::FunctionFailed;
    QMutexLocker lock(&msiLibraryMutex());
    GError* error = nullptr;
    const bool ok = libmsi_database_commit(object->db, &error);
    g_clear_error(&error);
    return ok ? MsiResult::Success : MsiResult::FunctionFailed;
}

QString MsiDatabase::handleName(MsiHandle db)
{
    return QStringLiteral("#%1").arg(db);
}

bool MsiDatabase::isReadOnly(MsiHandle db)
{
    auto object = database(db);
    return object && object->readOnly;
}

bool MsiDatabase::isDatabase(MsiHandle db)
{
    return database(db) != nullptr;
}

bool MsiDatabase::tableExists(MsiHandle db, const QString& table)
{
    auto object = database(db);
    if (!object || !MsiSql::isIdentifier(table)) return false;
    QMutexLocker lock(&msiLibraryMutex());
    // "_Tables" lists the stored tables; the system tables answer queries too.
    if (table.startsWith(QLatin1Char('_'))) return table == QLatin1String("_Tables") || table == QLatin1String("_Columns")
                                                  || table == QLatin1String("_Streams") || table == QLatin1String("_Storages");
    checkSchema(*object);
    const auto known = object->tables.constFind(table);
    if (known != object->tables.constEnd()) return known.value();
    GError* error = nullptr;
    LibmsiQuery* query = libmsi_query_new(object->db, "SELECT `Name` FROM `_Tables` WHERE `Name`=?", &error);
    g_clear_error(&error);
    if (!query) return false;
    LibmsiRecord* params = libmsi_record_new(1);
    libmsi_record_set_string(params, 1, table.toUtf8().constData());
    bool found = false;
    if (libmsi_query_execute(query, params, &error)) {
        LibmsiRecord* row = libmsi_query_fetch(query, &error);
        if (row) {
            found = true;
            g_object_unref(row);
        }
    }
    g_clear_error(&error);
    g_object_unref(params);
    libmsi_query_close(query, nullptr);
    g_object_unref(query);
    object->tables.insert(table, found);
    return found;
}

QStringList MsiDatabase::columnNames(MsiHandle db, const QString& table)
{
    QStringList names;
    auto object = database(db);
    if (!object || !tableExists(db, table) || table.startsWith(QLatin1Char('_'))) return names;
    QMutexLocker lock(&msiLibraryMutex());
    checkSchema(*object);
    const auto known = object->columns.constFind(table);
    if (known != object->columns.constEnd()) return known.value();
    GError* error = nullptr;
    const QByteArray sql = QStringLiteral("SELECT * FROM `%1`").arg(table).toUtf8();
    LibmsiQuery* query = libmsi_query_new(object->db, sql.constData(), &error);
    g_clear_error(&error);
    if (!query) return names;
    LibmsiRecord* info = libmsi_query_get_column_info(query, LIBMSI_COL_INFO_NAMES, &error);
    g_clear_error(&error);
    if (info) {
        const guint count = libmsi_record_get_field_count(info);
        for (guint i = 1; i <= count; ++i) {
            gchar* name = libmsi_record_get_string(info, i);
            names << QString::fromUtf8(name ? name : "");
            g_free(name);
        }
        g_object_unref(info);
    }
    libmsi_query_close(query, nullptr);
    g_object_unref(query);
    object->columns.insert(table, names);
    return names;
}

QByteArray MsiDatabase::exportTable(MsiHandle db, const QString& table)
{
    auto object = database(db);
    if (!object || !tableExists(db, table)) return QByteArray();
    QTemporaryFile out;
    if (!out.open()) return QByteArray();
    QMutexLocker lock(&msiLibraryMutex());
    GError* error = nullptr;
    const bool ok = libmsi_database_export(object->db, table.toUtf8().constData(), out.handle(), &error);
    g_clear_error(&error);
    if (!ok) return QByteArray();
    out.seek(0);
    return out.readAll();
}

uint32_t MsiDatabase::importTable(MsiHandle db, const QString& idtPath)
{
    auto object = database(db);
    if (!object) return MsiResult::InvalidHandle;
    if (object->readOnly || !QFileInfo(idtPath).isFile()) return MsiResult::FunctionFailed;
    QMutexLocker lock(&msiLibraryMutex());
    msiSchemaMayChange();
    GError* error = nullptr;
    const bool ok = libmsi_database_import(object->db, QFile::encodeName(QFileInfo(idtPath).absoluteFilePath()).constData(), &error);
    g_clear_error(&error);
    return ok ? MsiResult::Success : MsiResult::FunctionFailed;
}

uint32_t MsiDatabase::applyTransform(MsiHandle db, const QString& transformPath)
{
    // Applied by this layer: the database library here finds no table of a
    // transform's streams.
    if (!database(db)) return MsiResult::InvalidHandle;
    const uint32_t result = MsiTransform::apply(db, transformPath);
    return result == MsiResult::Success || result == MsiResult::OpenFailed ? result : MsiResult::FunctionFailed;
}
