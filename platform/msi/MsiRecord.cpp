#include "msi/MsiRecord.h"

#include "msi/MsiObjects.h"

#include <QMutexLocker>

namespace {

std::shared_ptr<MsiRecordObject> recordOf(MsiHandle record)
{
    return msiObject<MsiRecordObject>(record, MsiObject::Kind::Record);
}

bool fieldInRange(const MsiRecordObject& object, unsigned field)
{
    return field >= 1 && field <= libmsi_record_get_field_count(object.record);
}

}  // namespace

MsiHandle MsiRecord::create(unsigned fieldCount)
{
    if (fieldCount > 65535) return 0;
    auto object = std::make_shared<MsiRecordObject>();
    QMutexLocker lock(&msiLibraryMutex());
    object->record = libmsi_record_new(fieldCount);
    if (!object->record) return 0;
    lock.unlock();
    return MsiHandleTable::instance().add(object);
}

unsigned MsiRecord::fieldCount(MsiHandle record)
{
    auto object = recordOf(record);
    if (!object) return 0;
    QMutexLocker lock(&msiLibraryMutex());
    return libmsi_record_get_field_count(object->record);
}

bool MsiRecord::isNull(MsiHandle record, unsigned field)
{
    auto object = recordOf(record);
    if (!object) return true;
    QMutexLocker lock(&msiLibraryMutex());
    return !fieldInRange(*object, field) || libmsi_record_is_null(object->record, field);
}

int32_t MsiRecord::getInteger(MsiHandle record, unsigned field)
{
    auto object = recordOf(record);
    if (!object) return MsiNullInteger;
    QMutexLocker lock(&msiLibraryMutex());
    if (!fieldInRange(*object, field) || libmsi_record_is_null(object->record, field)) return MsiNullInteger;
    return libmsi_record_get_int(object->record, field);
}

uint32_t MsiRecord::getString(MsiHandle record, unsigned field, QString& text)
{
    text.clear();
    auto object = recordOf(record);
    if (!object) return MsiResult::InvalidHandle;
    QMutexLocker lock(&msiLibraryMutex());
    if (!fieldInRange(*object, field)) return MsiResult::InvalidField;
    if (libmsi_record_is_null(object->record, field)) return MsiResult::Success;
    // An integer field reads as its decimal text; a text field as it is
    // (never through the integer reading, which would turn "0123" into 123).
    gchar* value = libmsi_record_get_string(object->record, field);
    text = QString::fromUtf8(value ? value : "");
    g_free(value);
    return MsiResult::Success;
}

unsigned MsiRecord::dataSize(MsiHandle record, unsigned field)
{
    auto object = recordOf(record);
    if (!object) return 0;
    QMutexLocker lock(&msiLibraryMutex());
    if (!fieldInRange(*object, field) || libmsi_record_is_null(object->record, field)) return 0;
    gchar* value = libmsi_record_get_string(object->record, field);
    const unsigned size = value ? unsigned(QString::fromUtf8(value).size()) : 0;
    g_free(value);
    return size;
}

uint32_t MsiRecord::setString(MsiHandle record, unsigned field, const QString& text)
{
    auto object = recordOf(record);
    if (!object) return MsiResult::InvalidHandle;
    // A NUL would cut the text short in the library: refuse it instead.
    if (text.contains(QChar(0))) return MsiResult::InvalidParameter;
    QMutexLocker lock(&msiLibraryMutex());
    if (!fieldInRange(*object, field)) return MsiResult::InvalidField;
    return libmsi_record_set_string(object->record, field, text.toUtf8().constData()) ? MsiResult::Success
                                                                                       : MsiResult::FunctionFailed;
}

uint32_t MsiRecord::setInteger(MsiHandle record, unsigned field, int32_t value)
{
    auto object = recordOf(record);
    if (!object) return MsiResult::InvalidHandle;
    QMutexLocker lock(&msiLibraryMutex());
    if (!fieldInRange(*object, field)) return MsiResult::InvalidField;
    return libmsi_record_set_int(object->record, field, value) ? MsiResult::Success : MsiResult::FunctionFailed;
}

uint32_t MsiRecord::closeHandle(MsiHandle handle)
{
    return MsiHandleTable::instance().close(handle) ? MsiResult::Success : MsiResult::InvalidHandle;
}
