// The setup INI as the setup engine reads it (every accessor kind over
// arbitrary bytes taken as the file), and the other texts a setup reads from
// outside: its command line and its message string tables.
#include "cmdline/CmdLineInfo.h"
#include "config/CIniReader.h"
#include "msg/StringTableFile.h"
#include "msidb/MediaData.h"

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/setup_ini_fuzz_%1.ini").arg(::getpid());
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(bytes);
    }
    CIniReader::clearSectionCacheForTests();
    CIniReader reader;
    reader.iniPath = path.toStdWString();
    for (const wchar_t* section : {L"SETUP", L"PRODUCT", L"setup", L""}) {
        (void)reader.GetText(section, L"KEY");
        (void)reader.GetPlatform(section);
        (void)reader.GetAction(section);
        (void)reader.GetLpMode(section);
        (void)reader.GetEulaIndex(section);
        std::vector<std::wstring> list;
        reader.GetList(section, L"EXE_SET", list);
        reader.GetTransforms(section, L"TRANSFORMS", list);
        reader.GetPatches(section, list);
        reader.GetUrls(section, list);
        std::vector<uint64_t> u, c;
        reader.GetDownloadSizes(section, u, c);
        std::vector<std::unique_ptr<MediaData>> media;
        reader.GetDiskPrompts(section, media);
        std::map<std::wstring, std::wstring> files;
        reader.GetExtraFiles(section, files);
        OsRequirement os;
        reader.GetOsRequirement(section, os);
        (void)reader.GetInstallType(section);
        (void)reader.GetRebootMode(section);
        (void)reader.GetDiskCost(section);
        (void)reader.GetYesFlag(section, L"KEY");
        (void)reader.GetNoFlag(section, L"KEY");
        (void)reader.GetProductName(section);
        (void)reader.GetPrechecksCommand(section);
        (void)reader.GetProductMessage(section);
        (void)reader.GetSetupIcon(section);
        (void)reader.GetTopBanner(section);
        (void)reader.GetEulaPath(section);
        (void)reader.GetSourcePath(section, L"KEY");
        for (int kind = 0; kind < 3; ++kind) reader.GetRequisites(section, kind, list);
        reader.GetUiSequence(section, list);
    }
    (void)reader.UseRemovableDrive();
    (void)reader.IsWebInstall();
    (void)reader.IsClientLogging();
    (void)reader.IsNetworkLogging();
    (void)reader.RequireAdminPriv();
    (void)reader.CreateDesktopShortcut();
    (void)reader.GetSetupType();
    (void)reader.GetPathLength();
    (void)reader.GetDeploymentPlatform();
    (void)reader.GetDeploymentMode();
    (void)reader.GetUiMode();
    (void)reader.GetDownloadDirName();
    (void)reader.GetPrimaryMsiProperty(L"KEY");
    (void)reader.HasPrimaryMsiProperties();
    {
        std::vector<std::wstring> list;
        std::wstring url;
        reader.GetExeSet(list);
        reader.GetInstallSequence(list);
        reader.GetMaintenanceUiSequence(list);
        reader.GetSetupUrl(url);
        reader.GetUpdates(list);
    }
    std::map<std::wstring, std::wstring> props;
    reader.GetGlobalMsiProperties(props);
    (void)reader.GetTitle();
    (void)reader.GetLog(L"SETUP");
    std::vector<std::wstring> sequence;
    reader.GetExeSequence(sequence);
    QFile::remove(path);

    StringTableFile table;
    table.parse(bytes);
    CmdLineInfo commandLine;
    commandLine.Parse(QString::fromUtf8(bytes.left(64 * 1024)).toStdWString());
    return 0;
}
