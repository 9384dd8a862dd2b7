#include "msi/MsiStreamReader.h"

#include "msi/CabinetExtractor.h"

#include "msi/MsiObjects.h"

#include <cerrno>
#include <unistd.h>

namespace {

bool writeAll(int fd, const char* data, gssize size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Runs the stream query for name on the open database and hands the stream's
// data to use, which says whether it succeeded. FunctionFailed when the
// query fails or the stream is missing; the caller holds the library lock.
template <typename Use>
uint32_t withStream(LibmsiDatabase* db, const QString& name, Use use)
{
    GError* error = nullptr;
    LibmsiQuery* query = libmsi_query_new(db, "SELECT `Data` FROM `_Streams` WHERE `Name` = ?", &error);
    g_clear_error(&error);
    if (!query) return MsiResult::FunctionFailed;
    LibmsiRecord* params = libmsi_record_new(1);
    libmsi_record_set_string(params, 1, name.toUtf8().constData());
    uint32_t result = MsiResult::FunctionFailed;
    if (libmsi_query_execute(query, params, &error)) {
        LibmsiRecord* row = libmsi_query_fetch(query, &error);
        if (row) {
            GInputStream* in = libmsi_record_get_stream(row, 1);
            if (in) {
                if (use(in)) result = MsiResult::Success;
                g_object_unref(in);
            }
            g_object_unref(row);
        }
    }
    g_clear_error(&error);
    g_object_unref(params);
    libmsi_query_close(query, nullptr);
    g_object_unref(query);
    return result;
}

}  // namespace

uint32_t MsiStreamReader::saveStream(MsiHandle db, const QString& name, int fd, qint64 maxBytes)
{
    const auto database = msiObject<MsiDatabaseObject>(db, MsiObject::Kind::Database);
    if (!database) return MsiResult::InvalidHandle;
    QMutexLocker lock(&msiLibraryMutex());
    return withStream(database->db, name, [&](GInputStream* in) {
        GError* error = nullptr;
        bool ok = true;
        qint64 total = 0;
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            const gssize n = g_input_stream_read(in, buffer.data(), buffer.size(), nullptr, &error);
            if (n < 0 || (total += n) > maxBytes || !writeAll(fd, buffer.constData(), n)) {
                ok = false;
                break;
            }
            if (n == 0) break;
        }
        g_clear_error(&error);
        return ok;
    });
}

uint32_t MsiStreamReader::extractCabinet(MsiHandle db, const QString& name, const QString& stagingFolder,
                                         const QHash<QString, QString>& wanted, QSet<QString>& found, QString* why)
{
    const auto database = msiObject<MsiDatabaseObject>(db, MsiObject::Kind::Database);
    if (!database) return MsiResult::InvalidHandle;
    QMutexLocker lock(&msiLibraryMutex());
    if (why) *why = QStringLiteral("the package has no stream %1").arg(name);
    return withStream(database->db, name, [&](GInputStream* in) {
        return CabinetExtractor::extract(in, name, stagingFolder, wanted, found, why);
    });
}
