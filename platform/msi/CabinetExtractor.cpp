#include "msi/CabinetExtractor.h"

#include "files/DirectoryHandle.h"
#include "msi/CabinetReader.h"

#pragma push_macro("signals")
#undef signals
#include <libgcab.h>
#pragma pop_macro("signals")

namespace {

struct Selection {
    const QHash<QString, QString>* wanted = nullptr;
    QSet<QString>* found = nullptr;
    int seen = 0;
    bool tooMany = false;
    qint64 bytes = 0;
    bool tooLarge = false;
};

gboolean chooseFile(GCabFile* file, gpointer data)
{
    auto* selection = static_cast<Selection*>(data);
    if (++selection->seen > CabinetExtractor::maxFiles) {
        selection->tooMany = true;
        return FALSE;
    }
    const QString name = QString::fromUtf8(gcab_file_get_name(file));
    const auto it = selection->wanted->constFind(name);
    if (it == selection->wanted->constEnd() || selection->found->contains(name)) return FALSE;
    selection->bytes += gcab_file_get_size(file);
    if (selection->bytes > CabinetExtractor::maxExtractedBytes) {
        selection->tooLarge = true;
        return FALSE;
    }
    gcab_file_set_extract_name(file, it.value().toUtf8().constData());
    selection->found->insert(name);
    return TRUE;
}

void fail(QString* error, const QString& text)
{
    if (error) *error = text;
}

}  // namespace

bool CabinetExtractor::extract(const QString& cabinetPath, const QString& stagingFolder,
                               const QHash<QString, QString>& wanted, QSet<QString>& found, QString* error)
{
    GError* gerror = nullptr;
    GFile* cabFile = g_file_new_for_path(cabinetPath.toLocal8Bit().constData());
    GFileInputStream* in = g_file_read(cabFile, nullptr, &gerror);
    g_object_unref(cabFile);
    if (!in) {
        fail(error, QStringLiteral("cannot read %1: %2").arg(cabinetPath, QString::fromUtf8(gerror->message)));
        g_error_free(gerror);
        return false;
    }
    const bool ok = extract(G_INPUT_STREAM(in), cabinetPath, stagingFolder, wanted, found, error);
    g_object_unref(in);
    return ok;
}

bool CabinetExtractor::extract(const uint8_t* data, size_t size, const QString& label, const QString& stagingFolder,
                               const QHash<QString, QString>& wanted, QSet<QString>& found, QString* error)
{
    for (const QString& name : wanted) {
        if (!DirectoryHandle::isPlainName(name)) {
            fail(error, QStringLiteral("not a plain staging name: %1").arg(name));
            return false;
        }
    }
    const CabinetReader::Result result = CabinetReader::extract(data, size, label, stagingFolder, wanted, found, error);
    if (result != CabinetReader::Result::NotTaken) return result == CabinetReader::Result::Extracted;
    GBytes* bytes = g_bytes_new_static(data, size);
    GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    const bool ok = extract(in, label, stagingFolder, wanted, found, error);
    g_object_unref(in);
    return ok;
}

bool CabinetExtractor::extract(GInputStream* in, const QString& cabinetPath, const QString& stagingFolder,
                               const QHash<QString, QString>& wanted, QSet<QString>& found, QString* error)
{
    for (const QString& name : wanted) {
        if (!DirectoryHandle::isPlainName(name)) {
            fail(error, QStringLiteral("not a plain staging name: %1").arg(name));
            return false;
        }
    }
    GError* gerror = nullptr;
    GCabCabinet* cabinet = gcab_cabinet_new();
    bool ok = gcab_cabinet_load(cabinet, in, nullptr, &gerror);
    if (ok) {
        Selection selection{&wanted, &found};
        GFile* target = g_file_new_for_path(stagingFolder.toLocal8Bit().constData());
        ok = gcab_cabinet_extract_simple(cabinet, target, chooseFile, &selection, nullptr, &gerror);
        g_object_unref(target);
        if (selection.tooMany) {
            ok = false;
            fail(error, QStringLiteral("the cabinet %1 holds too many files").arg(cabinetPath));
        } else if (selection.tooLarge) {
            ok = false;
            fail(error, QStringLiteral("the files of the cabinet %1 unpack to more than %2 bytes")
                            .arg(cabinetPath).arg(CabinetExtractor::maxExtractedBytes));
        }
    }
    if (!ok && gerror) fail(error, QStringLiteral("cabinet %1: %2").arg(cabinetPath, QString::fromUtf8(gerror->message)));
    g_clear_error(&gerror);
    g_object_unref(cabinet);
    return ok;
}
