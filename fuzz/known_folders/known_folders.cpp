// Windows paths as settings, client requests and packages name them, mapped
// to their Linux places. Every mapped path must stay inside the place it
// maps to (the drive, the share or the leading variable's folder), or be
// refused (empty); a result never keeps a ".." step.
#include "roots/KnownFolders.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void setUp() {
    setenv("QUILLARY_ROOT", "/fuzz-root", 1);
    setenv("HOME", "/fuzz-home/user", 1);
    setenv("XDG_CONFIG_HOME", "/fuzz-home/user/.config", 1);
    setenv("XDG_DATA_HOME", "/fuzz-home/user/.local/share", 1);
    setenv("TMPDIR", "/fuzz-tmp", 1);
}

bool inside(const QString& path, const QString& base) {
    return path == base || path.startsWith(base + QLatin1Char('/'));
}

bool hasDotDot(const QString& path) {
    return path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setUp(), true);
    (void)ready;
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString mapped = KnownFolders::fromWindowsPath(input);
    (void)KnownFolders::driveRootOf(input);
    if (mapped.isEmpty()) return 0;

    QString form = input;
    form.replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    static const QRegularExpression variable(
        QStringLiteral("^%(ProgramData|ALLUSERSPROFILE|ProgramFiles\\(x86\\)|ProgramFiles|SystemDrive|PUBLIC|APPDATA|"
                       "LOCALAPPDATA|USERPROFILE|TEMP|TMP)%"),
        QRegularExpression::CaseInsensitiveOption);
    const bool isDrive = drive.match(form).hasMatch();
    const bool isUnc = form.startsWith(QStringLiteral("//")) && form.size() > 2 && form.at(2) != QLatin1Char('/');
    const bool isVariable = variable.match(form).hasMatch();
    if (!isDrive && !isUnc && !isVariable) return 0;  // a Linux path: only cleaned

    if (hasDotDot(mapped)) std::abort();
    static const QStringList places = {
        KnownFolders::root() + QStringLiteral("/var/lib/quillary"),  // drives, shares, ProgramData, Public
        KnownFolders::programFiles(),
        KnownFolders::userAppData(),
        KnownFolders::localAppData(),
        KnownFolders::home(),
        KnownFolders::tempFolder(),
    };
    bool ok = false;
    for (const QString& place : places) ok = ok || inside(mapped, place);
    if (isDrive && !isVariable) {
        // A drive letter stays on its drive (or the system drive's known folders).
        const QString own = KnownFolders::driveRootOf(input);
        ok = inside(mapped, own) || inside(mapped, KnownFolders::programFiles()) ||
             inside(mapped, KnownFolders::commonAppData()) || inside(mapped, KnownFolders::publicFolder());
    }
    if (isUnc && !isVariable) ok = inside(mapped, KnownFolders::root() + QStringLiteral("/var/lib/quillary/unc"));
    if (!ok) std::abort();
    return 0;
}
