#include "msi/MsiRollback.h"

#include "files/DescriptorCopy.h"
#include "registry/Registry.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Registry registryOf(const QString& hive, const QString& view)
{
    return Registry(hive == QLatin1String("HKCU") ? Registry::Hive::CurrentUser : Registry::Hive::LocalMachine,
                    view == QLatin1String("64") ? Registry::View::Bits64 : Registry::View::Bits32);
}

// Copies name of from into to as target (made new, mode of the source).
bool copyEntry(const DirectoryHandle& from, const QString& name, const DirectoryHandle& to, const QString& target)
{
    int err = 0;
    const int in = from.openFile(name, O_RDONLY, 0, err);
    if (in < 0) return false;
    struct stat info {};
    bool ok = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode);
    const int out = ok ? to.openFile(target, O_WRONLY | O_CREAT | O_EXCL, 0600, err) : -1;
    ok = ok && out >= 0 && DescriptorCopy::copy(in, out).ok() && ::fchmod(out, info.st_mode & 07777) == 0;
    if (out >= 0) ::close(out);
    ::close(in);
    if (!ok && out >= 0) to.removeFile(target, err);
    return ok;
}

}  // namespace

bool MsiRollback::keepFile(const DirectoryHandle& folder, const QString& name)
{
    struct stat info {};
    int err = 0;
    if (!folder.statEntry(name, info, err)) return err == ENOENT;
    if (S_ISDIR(info.st_mode)) return false;
    for (const File& f : m_files)
        if (f.folder == folder.path() && f.name == name) return true;  // the first one is the state before
    const QString kept = QStringLiteral("kept-%1").arg(m_files.size());
    const QByteArray from = name.toLocal8Bit(), to = kept.toLocal8Bit();
    // linkat without AT_SYMLINK_FOLLOW keeps a link itself, never its target.
    if (::linkat(folder.fd(), from.constData(), m_staging.fd(), to.constData(), 0) != 0) {
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlinkat(folder.fd(), from.constData(), target, sizeof target - 1);
            if (n < 0) return false;
            target[n] = '\0';
            if (::symlinkat(target, m_staging.fd(), to.constData()) != 0) return false;
        } else if (!S_ISREG(info.st_mode) || !copyEntry(folder, name, m_staging, kept)) {
            return false;
        }
    }
    m_files << File{folder.path(), name, kept};
    return true;
}

void MsiRollback::keepValue(const QString& hive, const QString& view, const QString& key, const QString& name)
{
    for (const Value& v : m_values)
        if (v.hive == hive && v.view == view && v.key.compare(key, Qt::CaseInsensitive) == 0
            && v.name.compare(name, Qt::CaseInsensitive) == 0)
            return;
    Value v{hive, view, key, name, false, RegistryValue{}};
    v.existed = registryOf(hive, view).readValue(key, name, v.value) == Registry::Status::Ok;
    m_values << v;
}

QStringList MsiRollback::restore()
{
    QStringList failed;
    for (int i = m_values.size() - 1; i >= 0; --i) {
        const Value& v = m_values[i];
        Registry registry = registryOf(v.hive, v.view);
        const Registry::Status status = v.existed ? registry.writeValue(v.key, v.name, v.value) : registry.deleteValue(v.key, v.name);
        if (status != Registry::Status::Ok && status != Registry::Status::NotFound) failed << v.key + QLatin1Char('\\') + v.name;
    }
    m_values.clear();
    for (int i = m_files.size() - 1; i >= 0; --i) {
        const File& f = m_files[i];
        int err = 0;
        DirectoryHandle folder = DirectoryHandle::openStepwise(QDir::cleanPath(QFileInfo(f.folder).absoluteFilePath()), err);
        bool ok = folder.isValid();
        if (ok && ::renameat(m_staging.fd(), f.kept.toLocal8Bit().constData(), folder.fd(), f.name.toLocal8Bit().constData()) != 0) {
            ok = false;
            if (errno == EXDEV) {
                const QString partial = QStringLiteral(".%1.restore").arg(f.name);
                folder.removeFile(partial, err);
                ok = copyEntry(m_staging, f.kept, folder, partial) && folder.rename(partial, f.name, err);
            }
        }
        if (!ok) failed << f.folder + QLatin1Char('/') + f.name;
    }
    m_files.clear();
    return failed;
}
