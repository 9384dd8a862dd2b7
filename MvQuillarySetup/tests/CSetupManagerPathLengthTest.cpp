#include "ManagerInitSupport.h"

#include "log/CLog.h"

#include <gtest/gtest.h>

namespace {

std::string narrow(const std::wstring& s) { return QString::fromStdWString(s).toStdString(); }

QString readLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    const QByteArray bytes = file.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

// A folder of exactly length characters below base.
std::wstring folderOfLength(const QString& base, int length)
{
    QString folder = base + QLatin1Char('/');
    while (folder.size() < length) folder += QLatin1Char('d');
    return ws(folder.left(length));
}

}  // namespace

// The setup folder and its local copy must leave room for the deepest path
// the setup installs (PATH_LENGTH): at 260 characters or more the setup
// stops, tells the user (245 for the local copy with the variable whose
// folder holds it, 256 for the setup folder; nothing in a silent UI) and
// writes the lengths to the setup log. The check reads PATH_LENGTH itself,
// since the setup checks its folders before initialisation.
TEST(CSetupManagerPathLengthTest, FoldersLeaveRoomForTheDeepestPath)
{
    MsgUtil::setDefaultSetupResPath(L"en-US");
    const QString tmp = TestEnv::root() + QLatin1String("/tmp-var");
    qputenv("TMP", tmp.toLocal8Bit());
    struct Row {
        const char* name;
        int pathLength;  // 0: not given
        std::wstring folder;
        bool localCopy;
        std::wstring commandLine;
        bool ok;
        unsigned message;  // 0: none
        std::vector<std::wstring> inText;
        std::vector<QString> inLog;
    };
    const QString base = TestEnv::root();
    const std::wstring f200 = folderOfLength(base, 200), f199 = folderOfLength(base, 199);
    const std::wstring local = folderOfLength(tmp, 230);
    const std::vector<Row> rows = {
        {"PATH_LENGTH not given", 0, f200 + std::wstring(200, L'x'), false, L"/I setup", true, 0, {}, {}},
        {"a negative PATH_LENGTH counts as none", -500, f200, false, L"/I setup", true, 0, {}, {}},
        {"200 and 60 make 260: refused", 60, f200, false, L"/I setup", false, 256,
         {f200, L"at most 199 characters", L"it has 200"},
         {QStringLiteral("Path_Length: 60\r\n"), QStringLiteral("Error: current directory path is too long. Setup quits.\r\n"),
          QStringLiteral("allowed length: 199\r\n"), QStringLiteral("current unacceptable length: 200\r\n")}},
        {"199 and 60 make 259: taken", 60, f199, false, L"/I setup", true, 0, {}, {QStringLiteral("Path_Length: 60\r\n")}},
        {"trailing separators do not count", 60, f199 + L"///", false, L"/I setup", true, 0, {}, {}},
        {"the local copy names its variable", 40, local, true, L"/I setup", false, 245,
         {local, L"%TMP%", L"at most 219 characters", L"it has 230"}, {QStringLiteral("allowed length: 219\r\n")}},
        {"a silent UI is not asked", 60, f200, false, L"/I setup /Q", false, 0, {},
         {QStringLiteral("current unacceptable length: 200\r\n")}},
        {"a PATH_LENGTH that leaves nothing", 100000, ws(base), false, L"/I setup", false, 256, {L"-99741"}, {}},
    };
    int index = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MessageSink sink;
        const QString ini = r.pathLength ? QStringLiteral("[SETUP]\r\nPATH_LENGTH=%1\r\n").arg(r.pathLength)
                                         : QStringLiteral("[SETUP]\r\nTITLE=\\\\Suite\r\n");
        InitSetup setup(QStringLiteral("pathlength-%1").arg(index++), ini, r.commandLine);
        const QString log = setup.folder + QLatin1String("/setup.log");
        CLog::Instance().OpenWithPath(ws(log));
        EXPECT_EQ(setup.manager->ValidateCurrentPathLength(r.localCopy, r.folder), r.ok);
        CLog::Instance().Flush();
        if (r.message) {
            ASSERT_EQ(sink.received().size(), 1u);
            EXPECT_EQ(sink.received()[0].message.style, 16u);
            for (const std::wstring& part : r.inText)
                EXPECT_NE(sink.lastText().find(part), std::wstring::npos) << narrow(part) << " in " << narrow(sink.lastText());
        } else {
            EXPECT_TRUE(sink.received().empty());
        }
        const QString text = readLog(log);
        for (const QString& line : r.inLog) EXPECT_TRUE(text.contains(line)) << line.toStdString() << " in " << text.toStdString();
        if (r.pathLength <= 0) EXPECT_FALSE(text.contains(QLatin1String("Path_Length"))) << text.toStdString();
        CLog::Instance().Close();
    }
    EXPECT_EQ(CSetupManager::FolderVariableOf(ws(tmp + QLatin1String("/a/b"))), L"TMP");
    EXPECT_EQ(CSetupManager::FolderVariableOf(ws(tmp + QLatin1String("-other/a"))), L"TMP");  // the fallback
}
