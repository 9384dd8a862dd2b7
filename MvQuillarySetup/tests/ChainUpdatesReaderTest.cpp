/*
 * Checks the path from an updates.ini file to usable data. Each INI entry holds one JSON object,
 * which Read turns into an UpdateRecord or a result code naming the step that failed. Identifiers
 * and URLs from such records then become download and log paths, where an empty string means
 * refused. The last tests collect installed-product identifiers through the registry library,
 * whose data is an installed.json that the tests rewrite before each new case; the case without
 * that file has to come first.
 */
#include "updates/ChainUpdatesReader.h"
#include "updates/InstalledZelList.h"
#include "updates/UpdatePaths.h"

#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using R = ChainUpdatesReader::Result;

std::wstring ws(const QString& s) { return s.toStdWString(); }

// Writes an "updates.ini" as the service does: UTF-16LE with a mark.
QString writeUpdates(const QString& name, const QString& text)
{
    const QString path = TestEnv::root() + QLatin1String("/updates/") + name;
    QDir().mkpath(TestEnv::root() + QLatin1String("/updates"));
    // The length is given because the mark is raw bytes, not text.
    QByteArray bytes("\xff\xfe", 2);
    // size() counts UTF-16 units, so the byte count is twice that. The units are copied in the
    // machine's own order, which agrees with the mark on little-endian machines.
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(TestEnv::writeFile(path, bytes));
    return path;
}

TEST(ChainUpdatesReaderTest, RecordsAreReadFromTheUtf16File)
{
    const QString longName = QString(600, QLatin1Char('n'));
    const QString path = writeUpdates(
        QStringLiteral("records.ini"),
        QStringLiteral("[UPDATES_SEQUENCE]\r\nUPDATES_SEQUENCE=A,B\r\n[UPDATES]\r\n"
                       "EMPTY={}\r\n"
                       "NOFILES={\"id\":\"{N}\",\"files\":[]}\r\n"
                       "FULL={\"id\":\"{F}\",\"prodLineCode\":\"L1\",\"prodVersion\":2015,\"prodMasterId\":\"M\","
                       "\"newzel\":\"Z\",\"downloadedFile\":\"f.msp\",\"displayName\":\"Größe\","
                       "\"conditions\": {\"member\" : \"release\", \"op\": \">=\", \"value\": \"2\"},"
                       "\"verifications\":[true],"
                       "\"files\":[{\"commandLine\":\"/q\",\"errorCode\":3010,\"url\":\"http://127.0.0.1/f.msp\","
                       "\"size\":123456},{\"url\":\"second\"}],"
                       "\"zels\":[\"P1\",\"P2\"],\"dependency\":[\"D\"],\"supercedes\":[\"S1\"]}\r\n"
                       "LONG={\"displayName\":\"%1\"}\r\n"
                       "TEXT=not json\r\n"
                       "ARRAY=[1,2]\r\n")
            .arg(longName));
    UpdateRecord r;
    EXPECT_EQ(ChainUpdatesReader::Read(ws(path), L"EMPTY", r), R::Ok);
    EXPECT_EQ(r.id, L"");
    // The identity joins prodLineCode, prodVersion and prodMasterId with "&", so three missing
    // parts still leave the two separators.
    EXPECT_EQ(r.identity, L"&&");
    EXPECT_EQ(r.size, 0u);
    // An empty files list is no error: the fields taken from a file entry just stay empty.
    EXPECT_EQ(ChainUpdatesReader::Read(ws(path), L"NOFILES", r), R::Ok);
    EXPECT_EQ(r.id, L"{N}");
    EXPECT_EQ(r.url, L"");
    EXPECT_EQ(r.commandLine, L"");
    ASSERT_EQ(ChainUpdatesReader::Read(ws(path), L"FULL", r), R::Ok);
    EXPECT_EQ(r.identity, L"L1&2015&M");
    EXPECT_EQ(r.displayName, L"Größe");
    // The blanks of the source are gone. Its keys already stand in alphabetical order, the order
    // in which Qt writes an object, so the text otherwise matches.
    EXPECT_EQ(r.conditions, L"{\"member\":\"release\",\"op\":\">=\",\"value\":\"2\"}") << "written back compact";
    EXPECT_EQ(r.verifications, L"[true]");
    EXPECT_EQ(r.commandLine, L"/q");
    // The file holds the number 3010; the record keeps it as text, as it does with prodVersion.
    EXPECT_EQ(r.errorCode, L"3010");
    // Only the first entry of files counts: the url "second" does not show up.
    EXPECT_EQ(r.url, L"http://127.0.0.1/f.msp");
    EXPECT_EQ(r.size, 123456u);
    EXPECT_EQ(r.zels, (std::vector<std::wstring>{L"P1", L"P2"}));
    EXPECT_EQ(r.dependency, (std::vector<std::wstring>{L"D"}));
    EXPECT_EQ(r.supercedes, (std::vector<std::wstring>{L"S1"}));
    ASSERT_EQ(ChainUpdatesReader::Read(ws(path), L"LONG", r), R::Ok) << "an entry past 255 characters is read whole";
    EXPECT_EQ(r.displayName, ws(longName));
    EXPECT_EQ(ChainUpdatesReader::Read(ws(path), L"TEXT", r), R::NotJson);
    // Valid JSON, but a list instead of an object, so it gets its own code apart from NotJson.
    EXPECT_EQ(ChainUpdatesReader::Read(ws(path), L"ARRAY", r), R::NotObject);
    EXPECT_EQ(ChainUpdatesReader::Read(ws(path), L"MISSING", r), R::NoEntry);
    // ReadUpdateRecord reduces the result codes to a bool; callers that need the reason must use
    // Read.
    EXPECT_FALSE(ChainUpdatesReader::ReadUpdateRecord(ws(path), L"MISSING", r));
    EXPECT_EQ(ChainUpdatesReader::ReadSequence(ws(path)), (std::vector<std::wstring>{L"A", L"B"}));
}

// Damaged files give their own result codes, never a record.
TEST(ChainUpdatesReaderTest, DamagedFilesAreRefusedWithClearCodes)
{
    UpdateRecord r;
    const QString folder = TestEnv::root() + QLatin1String("/damaged");
    // Makes a folder that is itself named folder.ini: a path that exists but is no file counts as
    // NoFile too.
    QDir().mkpath(folder + QLatin1String("/folder.ini"));
    EXPECT_EQ(ChainUpdatesReader::Read(ws(folder + QLatin1String("/none.ini")), L"A", r), R::NoFile);
    EXPECT_EQ(ChainUpdatesReader::Read(ws(folder + QLatin1String("/folder.ini")), L"A", r), R::NoFile);
    // The explicit length keeps the zero bytes, at the first of which the literal would otherwise
    // end. With the appended P the file has 7 bytes, so half a UTF-16 unit is left over.
    QByteArray odd("\xff\xfe[\0U\0", 6);
    odd.append('P');
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/odd.ini"), odd));
    EXPECT_EQ(ChainUpdatesReader::Read(ws(folder + QLatin1String("/odd.ini")), L"A", r), R::Damaged);
    QFile big(folder + QLatin1String("/big.ini"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Two bytes, one UTF-16 unit, past the limit. resize sets the length without the test having
    // to build the content.
    ASSERT_TRUE(big.resize(ChainUpdatesReader::kMaxFileBytes + 2));
    big.close();
    EXPECT_EQ(ChainUpdatesReader::Read(ws(big.fileName()), L"A", r), R::Damaged);
    // ReadSequence has no result code: an oversized file gives the same list as an empty one, a
    // single empty string. Callers have to look at the identifier, not at whether the list is
    // empty.
    EXPECT_TRUE(ChainUpdatesReader::ReadSequence(ws(big.fileName())).size() == 1) << "one empty identifier";
    // The INI layer is intact and the entry is found; only the JSON breaks off, hence NotJson and
    // not Damaged.
    const QString cut = writeUpdates(QStringLiteral("cut.ini"), QStringLiteral("[UPDATES]\r\nA={\"id\":\"{A}\",\"fi"));
    EXPECT_EQ(ChainUpdatesReader::Read(ws(cut), L"A", r), R::NotJson);
    EXPECT_STREQ(ChainUpdatesReader::ResultName(R::Damaged), L"damaged file");
    const QString empty = writeUpdates(QStringLiteral("empty.ini"), QString());
    EXPECT_EQ(ChainUpdatesReader::ReadSequence(ws(empty)), (std::vector<std::wstring>{L""}));
    EXPECT_TRUE(ChainUpdatesReader::IsBraced(L"{A}"));
    // A lone brace cannot serve as both the opening and the closing one.
    EXPECT_FALSE(ChainUpdatesReader::IsBraced(L"{"));
    EXPECT_FALSE(ChainUpdatesReader::IsBraced(L"A}"));
}

// Names from the file never make paths outside the setup's folders.
TEST(ChainUpdatesReaderTest, UpdateNamesNeverLeaveTheSetupFolders)
{
    struct Row {
        const wchar_t* id;
        const wchar_t* url;
        const wchar_t* expected;  // relative to /dl; empty: refused
    };
    // In the first row the query and fragment must go before the last slash is looked for, or the
    // name would be "y#z" instead of u.msp; the braces are dropped to give the folder A1.
    // Identifiers that are empty, are "..", or hold a separator or colon are refused, and so are
    // URLs without a file name, where the host must not be taken for one. In the last row
    // backslashes separate as well, so only x.exe is left.
    const std::vector<Row> rows = {
        {L"{A1}", L"http://127.0.0.1/x/u.msp?x=/y#z", L"/dl/A1/u.msp"},
        {L"B2", L"http://127.0.0.1/u.exe", L"/dl/B2/u.exe"},
        {L"{..}", L"http://127.0.0.1/u.msp", L""},
        {L"..", L"http://127.0.0.1/u.msp", L""},
        {L"{a/b}", L"http://127.0.0.1/u.msp", L""},
        {L"{a\\b}", L"http://127.0.0.1/u.msp", L""},
        {L"/etc", L"http://127.0.0.1/u.msp", L""},
        {L"C:", L"http://127.0.0.1/u.msp", L""},
        {L"{}", L"http://127.0.0.1/u.msp", L""},
        {L"{A}", L"http://127.0.0.1/dir/", L""},
        {L"{A}", L"http://127.0.0.1/..", L""},
        {L"{A}", L"http://127.0.0.1", L""},
        {L"{A}", L"http://127.0.0.1/a\\..\\..\\x.exe", L"/dl/A/x.exe"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(QString::fromWCharArray(r.id).toStdString() + " " + QString::fromWCharArray(r.url).toStdString());
        // The refusal may come from either function, since an empty file name is passed on to
        // BuildDownloadPath.
        EXPECT_EQ(UpdatePaths::BuildDownloadPath(L"/dl", r.id, UpdatePaths::UrlFileName(r.url)), std::wstring(r.expected));
    }
    // The log lies beside the logs folder, not in it: the last part of the path is dropped, with
    // or without a slash at its end.
    EXPECT_EQ(UpdatePaths::BuildLogPath(L"/var/log/setup/logs/", L"U1"), L"/var/log/setup/U1.log");
    EXPECT_EQ(UpdatePaths::BuildLogPath(L"/var/log/setup/logs", L"../../x"), L"");
    EXPECT_EQ(UpdatePaths::BuildLogPath(L"/var/log/setup/logs", L""), L"");
}

// Replaces the whole file, so nothing from an earlier case carries over.
void writeInstalled(const QJsonObject& doc)
{
    const QString folder = KnownFolders::commonAppData() + QLatin1String("/Melverin/zel2");
    QDir().mkpath(folder);
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/installed.json"), QJsonDocument(doc).toJson()));
}

QJsonArray products(std::initializer_list<const char*> ids)
{
    QJsonArray out;
    // The name is built from the identifier, so a product text shows which record it was taken
    // from.
    for (const char* id : ids) out.append(QJsonObject{{"identifier", id}, {"productName", QStringLiteral("N-%1").arg(id)}});
    return out;
}

// The installed-product list through the registry library's records: the
// identifiers, an unterminated identifier left out, an unbounded count
// refused, and no list when the library cannot start.
TEST(ChainUpdatesReaderTest, InstalledProductIdentifiersFromTheRegistryRecords)
{
    std::set<std::wstring> ids;
    // Must run before the first writeInstalled, since the start error depends on the file not
    // being there.
    EXPECT_EQ(InstalledZelList::CollectInstalledZelIds(ids), 2) << "no library data: its start error";
    EXPECT_TRUE(ids.empty());

    writeInstalled(QJsonObject{{"products", products({"L1&2015&A", "L2&2016&B"})}});
    EXPECT_EQ(InstalledZelList::CollectInstalledZelIds(ids), 0);
    EXPECT_EQ(ids, (std::set<std::wstring>{L"L1&2015&A", L"L2&2016&B"}));
    EXPECT_NE(InstalledZelList::BuildProductInfo(L"L2&2016&B").find(L"\"productName\":\"N-L2&2016&B\""),
              std::wstring::npos);
    EXPECT_EQ(InstalledZelList::BuildProductInfo(L"nothing"), L"{}");

    writeInstalled(QJsonObject{{"products", QJsonArray()}});
    // Cleared by hand, so the check does not depend on whether the call empties the set.
    ids.clear();
    EXPECT_EQ(InstalledZelList::CollectInstalledZelIds(ids), 0) << "the end call's answer";
    EXPECT_TRUE(ids.empty());

    // The list holds indexes from 0, so the 1 marks B as the record without an end.
    writeInstalled(QJsonObject{{"products", products({"A", "B", "C"})}, {"unterminated", QJsonArray{1}}});
    ids.clear();
    // A bad record does not end the enumeration: A and C are still delivered along with the error,
    // so a failing result can come with a partly filled set.
    EXPECT_EQ(InstalledZelList::CollectInstalledZelIds(ids), InstalledZelList::kInvalidData);
    EXPECT_EQ(ids, (std::set<std::wstring>{L"A", L"C"}));

    // Too low, one past the limit and far past it: the count is refused before a single record is
    // stored, though the file does hold one product.
    for (int count : {-1, InstalledZelList::kMaxRecords + 1, 2000000000}) {
        writeInstalled(QJsonObject{{"products", products({"A"})}, {"count", count}});
        std::vector<InstalledZelList::Record> records;
        EXPECT_EQ(InstalledZelList::EnumerateInstalledZelRecords(records), InstalledZelList::kBadCount) << count;
        EXPECT_TRUE(records.empty());
    }
}

TEST(ChainUpdatesReaderTest, RecordBlocksOfWrongSizeOrWithoutEndAreRefused)
{
    std::vector<unsigned char> block(InstalledZelList::kRecordBytes, 0);
    const char16_t id[] = u"L1&2015";
    // sizeof includes the closing zero: seven characters and the end make 8 units, 16 bytes.
    std::memcpy(block.data(), id, sizeof id);
    std::wstring out;
    EXPECT_EQ(InstalledZelList::ParseIdentifier(block.data(), block.size(), out), 0);
    EXPECT_EQ(out, L"L1&2015");
    EXPECT_EQ(InstalledZelList::ParseIdentifier(block.data(), block.size() - 1, out), InstalledZelList::kBadLength);
    // These 16 bytes hold the whole identifier with its end, yet they are refused: the length must
    // be exactly kRecordBytes, whatever the content.
    EXPECT_EQ(InstalledZelList::ParseIdentifier(block.data(), 16, out), InstalledZelList::kBadLength);
    EXPECT_EQ(InstalledZelList::ParseIdentifier(nullptr, block.size(), out), InstalledZelList::kBadLength);
    // Fills the identifier field, two bytes per unit, so that it has no zero unit. The end must
    // lie within the field itself.
    std::fill(block.begin(), block.begin() + 2 * InstalledZelList::kIdentifierUnits, 'x');
    EXPECT_EQ(InstalledZelList::ParseIdentifier(block.data(), block.size(), out), InstalledZelList::kInvalidData);
    // The first call had filled out; after a failure no old identifier may remain in it.
    EXPECT_EQ(out, L"");
}

}  // namespace
