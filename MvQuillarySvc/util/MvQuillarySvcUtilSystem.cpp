// System state and file facts: pending restart, version-resource strings,
// the patch-wrapper check, localised date and time, JSON re-formatting and
// the service's data folder.
#include "MvQuillarySvcUtil.h"

#include "MvQuillaryUtil.h"
#include "registry/Registry.h"
#include "roots/KnownFolders.h"
#include "versionresource/VersionStrings.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

namespace {

const char kRebootRequiredKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired";
const char kPatchWrapperName[] = "MelverinQuelpatch.exe";

}  // namespace

namespace MvQuillarySvcUtil {

bool isRebootPending() {
    const Registry machine(Registry::Hive::LocalMachine, Registry::View::Bits64);
    // The key's existence is the signal and no value is read. Any other status, including a
    // failure to open it, leaves the answer to the marker file.
    if (machine.openKey(QString::fromLatin1(kRebootRequiredKey)) == Registry::Status::Ok) return true;
    // Debian's packages announce a needed restart with this marker file.
    return QFileInfo::exists(KnownFolders::root() + QStringLiteral("/run/reboot-required"));
}

bool getFileVersionInfo(const QString& filePath, const QString& name, QString& value) {
    return VersionStrings::value(filePath, name, value);
}

bool isQPWExecutable(const QString& path) {
    // The extension is tested first, so other files are turned away without reading their version
    // strings.
    if (!path.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) return false;
    QString internalName;
    if (!getFileVersionInfo(path, QStringLiteral("InternalName"), internalName)) return false;
    // The name inside the version resource decides, not the file name: a copy renamed to setup.exe
    // still matches.
    return internalName.compare(QLatin1String(kPatchWrapperName), Qt::CaseInsensitive) == 0;
}

QString getLocalizedDateTime(const QString& localeName) {
    // QLocale falls back to the C locale for a name it does not know, so the result is then in
    // English, not empty.
    const QLocale locale(localeName);
    QString format = locale.dateFormat(QLocale::LongFormat) + QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat);
    // The pattern is shortened before formatting, so the locale supplies its own short names:
    // "dddd, MMMM d, yyyy" becomes "ddd, MMM d, yyyy".
    format.replace(QStringLiteral("dddd"), QStringLiteral("ddd"));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(QDateTime::currentDateTime(), format);
}

// An empty result means that parsing or writing failed; the input is not handed back instead.
QByteArray formatJson(const QByteArray& json) {
    QVariant document;
    if (!MvQuillaryUtil::JsonToQVariant(QString::fromUtf8(json), document)) return QByteArray();
    QString text;
    if (!MvQuillaryUtil::QVariantToJson(document, text)) return QByteArray();
    return text.toUtf8();
}

QString getDataPath() {
    const QString common = KnownFolders::commonAppData();
    // The closing slash lets a file name be appended directly. An unknown common folder gives an
    // empty string, as the suffix alone would name a folder at the file system root.
    return common.isEmpty() ? QString() : common + QStringLiteral("/Melverin/SDS/");
}

}  // namespace MvQuillarySvcUtil
