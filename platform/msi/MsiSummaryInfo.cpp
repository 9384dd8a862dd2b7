#include "msi/MsiSummaryInfo.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiObjects.h"
#include "msi/MsiPackageProbe.h"

#include <QFileInfo>
#include "msi/MsiRecord.h"

#include <QMutexLocker>

uint32_t MsiSummaryInfo::open(MsiHandle db, const QString& path, MsiHandle& summary)
{
    summary = 0;
    // The library's summary reader over-reads some damaged streams: a file
    // on disk is read by the probe process when there is one.
    QString file = path;
    if (db != 0) {
        auto database = msiObject<MsiDatabaseObject>(db, MsiObject::Kind::Database);
        if (!database) return MsiResult::InvalidHandle;
        file = database->path;
    }
    if (!MsiPackageProbe::probeProgram().isEmpty() && QFileInfo(file).isFile()) {
        auto object = std::make_shared<MsiSummaryObject>();
        object->fromProbe = true;
        if (!MsiPackageProbe::readSummary(file, object->values)) return db == 0 ? MsiResult::OpenFailed : MsiResult::FunctionFailed;
        summary = MsiHandleTable::instance().add(object);
        return MsiResult::Success;
    }
    MsiHandle own = 0;
    if (db == 0) {
        const uint32_t rc = MsiDatabase::open(path, MsiDatabase::OpenMode::ReadOnly, own);
        if (rc != MsiResult::Success) return rc;
        db = own;
    }
    auto database = msiObject<MsiDatabaseObject>(db, MsiObject::Kind::Database);
    uint32_t rc = MsiResult::InvalidHandle;
    if (database) {
        QMutexLocker lock(&msiLibraryMutex());
        GError* error = nullptr;
        LibmsiSummaryInfo* info = libmsi_summary_info_new(database->db, 0, &error);
        g_clear_error(&error);
        rc = MsiResult::FunctionFailed;
        if (info) {
            auto object = std::make_shared<MsiSummaryObject>();
            object->database = database;
            object->summary = info;
            summary = MsiHandleTable::instance().add(object);
            rc = MsiResult::Success;
        }
    }
    if (own) MsiRecord::closeHandle(own);
    return rc;
}

uint32_t MsiSummaryInfo::getString(MsiHandle summary, unsigned property, QString& value)
{
    value.clear();
    auto object = msiObject<MsiSummaryObject>(summary, MsiObject::Kind::Summary);
    if (!object) return MsiResult::InvalidHandle;
    if (object->fromProbe) {
        const QVariant v = object->values.value(property);
        if (v.typeId() != QMetaType::QString) return MsiResult::UnknownProperty;
        value = v.toString();
        return MsiResult::Success;
    }
    QMutexLocker lock(&msiLibraryMutex());
    GError* error = nullptr;
    const auto prop = LibmsiProperty(property);
    if (libmsi_summary_info_get_property_type(object->summary, prop, &error) != LIBMSI_PROPERTY_TYPE_STRING) {
        g_clear_error(&error);
        return MsiResult::UnknownProperty;
    }
    const gchar* text = libmsi_summary_info_get_string(object->summary, prop, &error);
    g_clear_error(&error);
    value = QString::fromUtf8(text ? text : "");
    return MsiResult::Success;
}

uint32_t MsiSummaryInfo::getInteger(MsiHandle summary, unsigned property, int32_t& value)
{
    value = 0;
    auto object = msiObject<MsiSummaryObject>(summary, MsiObject::Kind::Summary);
    if (!object) return MsiResult::InvalidHandle;
    if (object->fromProbe) {
        const QVariant v = object->values.value(property);
        if (v.typeId() != QMetaType::Int) return MsiResult::UnknownProperty;
        value = v.toInt();
        return MsiResult::Success;
    }
    QMutexLocker lock(&msiLibraryMutex());
    GError* error = nullptr;
    const auto prop = LibmsiProperty(property);
    if (libmsi_summary_info_get_property_type(object->summary, prop, &error) != LIBMSI_PROPERTY_TYPE_INT) {
        g_clear_error(&error);
        return MsiResult::UnknownProperty;
    }
    value = libmsi_summary_info_get_int(object->summary, prop, &error);
    g_clear_error(&error);
    return MsiResult::Success;
}
