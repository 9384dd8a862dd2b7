/*
 * Exercises Registry through its public calls and checks both the returned status and the hive
 * files left on disk. The tests cover value round trips, names that differ in case, type checks,
 * the 32-bit and 64-bit views, file locations, deletion, damaged files and writers in several
 * processes. Some of them compare complete name lists or expect a file to be absent, so they
 * depend on starting without hive files from an earlier test.
 */
#include "registry/Registry.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

using Status = Registry::Status;
using Type = RegistryValue::Type;

const QString kProduct = QStringLiteral("SOFTWARE\\Melverin\\Melverin Quillary");

struct ValueCase {
    const char* name;
    RegistryValue value;
};
// GoogleTest finds this by argument-dependent look-up and prints the case's name in messages;
// without it a failing parameter would be shown as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class RegistryValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RegistryValues, RoundTripThroughTheHiveFile) {
    const ValueCase& c = GetParam();
    // Writing and reading use separate Registry objects, and the name changes from "Value" to
    // "value" in between, so each case also covers a look-up that ignores case.
    ASSERT_EQ(Registry(Registry::Hive::LocalMachine).writeValue(kProduct, "Value", c.value), Status::Ok);
    RegistryValue read;
    ASSERT_EQ(Registry(Registry::Hive::LocalMachine).readValue(kProduct, "value", read), Status::Ok);
    EXPECT_EQ(read.type, c.value.type);
    // Reading gives the normalised form, which matters for DWordFromInt: it goes in as an int 42
    // and comes back as a quint32.
    EXPECT_EQ(read, c.value.normalised());
}

// The cases sit at the edges of the format: an empty string, an empty item inside a list, the
// largest DWord, a QWord that a double cannot hold exactly, and bytes that are not text. The
// QByteArray is given its length of 3 because its first byte is zero and would otherwise end it.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistryValues,
    ::testing::Values(ValueCase{"String", RegistryValue::string(QString::fromUtf8("C:\\Program Files\\Mélverin"))},
                      ValueCase{"EmptyString", RegistryValue::string("")},
                      ValueCase{"ExpandString", RegistryValue::expandString("%ProgramData%\\Melverin")},
                      ValueCase{"MultiString", RegistryValue::multiString({"Terminal Server", "", "x"})},
                      ValueCase{"DWordMax", RegistryValue::dword(0xFFFFFFFFu)},
                      ValueCase{"QWordBeyondDouble", RegistryValue::qword(0xFFFFFFFFFFFFFFF1ull)},
                      ValueCase{"Binary", RegistryValue::binary(QByteArray("\0\x01\xFF", 3))},
                      ValueCase{"DWordFromInt", RegistryValue{Type::DWord, 42}}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST(Registry, KeysAndValuesIgnoreCaseAndKeepIt) {
    Registry hklm(Registry::Hive::LocalMachine);
    ASSERT_EQ(hklm.writeString(kProduct, "Version", "7.0.7.232"), Status::Ok);
    // Key path and value name both differ in case from the first write, so this has to replace the
    // value and not add a second one.
    ASSERT_EQ(hklm.writeString("software\\MELVERIN\\melverin quillary", "VERSION", "7.0.7.233"), Status::Ok);
    QString version;
    ASSERT_EQ(hklm.readString(kProduct, "version", version), Status::Ok);
    EXPECT_EQ(version, "7.0.7.233");
    QStringList names;
    ASSERT_EQ(hklm.valueNames(kProduct, names), Status::Ok);
    // One name remains, in its first spelling, although the later write used "VERSION".
    EXPECT_EQ(names, QStringList({"Version"}));
    // A Registry made without a view puts this HKLM path below WOW6432Node, so the product's
    // parent key shows up there.
    ASSERT_EQ(hklm.subKeyNames("SOFTWARE\\WOW6432Node", names), Status::Ok);
    EXPECT_EQ(names, QStringList({"Melverin"}));
}

TEST(Registry, TypedReadsCheckTheType) {
    Registry hklm(Registry::Hive::LocalMachine);
    ASSERT_EQ(hklm.writeDWord(kProduct, "Count", 3), Status::Ok);
    QString text;
    // The value exists but holds a DWord, which has to be told apart from a missing one.
    EXPECT_EQ(hklm.readString(kProduct, "Count", text), Status::WrongType);
    EXPECT_FALSE(hklm.errorString().isEmpty());
    quint32 count = 0;
    ASSERT_EQ(hklm.readDWord(kProduct, "Count", count), Status::Ok);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(hklm.readDWord(kProduct, "Missing", count), Status::NotFound);
    // A missing key and a missing value give the same status.
    EXPECT_EQ(hklm.readDWord("SOFTWARE\\Nope", "Count", count), Status::NotFound);
    // Negative numbers are refused, not wrapped to a large unsigned value.
    EXPECT_EQ(hklm.writeValue(kProduct, "Bad", RegistryValue{Type::DWord, -1}), Status::InvalidArgument);
    // This is 4294967296, one more than a DWord can hold.
    EXPECT_EQ(hklm.writeValue(kProduct, "Bad", RegistryValue{Type::DWord, qint64(1) << 32}), Status::InvalidArgument);
    // A string literal becomes a QString in the QVariant, and Binary accepts nothing but a
    // QByteArray.
    EXPECT_EQ(hklm.writeValue(kProduct, "Bad", RegistryValue{Type::Binary, "text"}), Status::InvalidArgument);
    // Windows limits a key name to 255 characters, so 256 is the first length beyond it.
    EXPECT_EQ(hklm.writeValue(kProduct + "\\" + QString(256, 'k'), "x", RegistryValue::dword(1)),
              Status::InvalidArgument);
}

TEST(Registry, ViewsShareHklmSoftwareThroughWow6432Node) {
    Registry view32(Registry::Hive::LocalMachine, Registry::View::Bits32);
    Registry view64(Registry::Hive::LocalMachine, Registry::View::Bits64);
    ASSERT_EQ(view32.writeString(kProduct, "Location", "C:/a"), Status::Ok);
    // The same path is written through both views with different data, so a mix-up between them
    // would show in the reads below.
    ASSERT_EQ(view64.writeString(kProduct, "Location", "C:/b"), Status::Ok);
    const QString rebootKey =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired";
    ASSERT_EQ(view64.createKey(rebootKey), Status::Ok);

    QString location;
    ASSERT_EQ(view32.readString(kProduct, "Location", location), Status::Ok);
    EXPECT_EQ(location, "C:/a");
    // The 64-bit view can reach the 32-bit data by naming WOW6432Node in the path.
    ASSERT_EQ(view64.readString("SOFTWARE\\WOW6432Node\\Melverin\\Melverin Quillary", "Location", location),
              Status::Ok);
    EXPECT_EQ(location, "C:/a");
    ASSERT_EQ(view64.readString(kProduct, "Location", location), Status::Ok);
    EXPECT_EQ(location, "C:/b");
    EXPECT_EQ(view64.openKey(rebootKey), Status::Ok);
    // The key was created through the 64-bit view, and the 32-bit view looks for it below
    // WOW6432Node, where it does not exist.
    EXPECT_EQ(view32.openKey(rebootKey), Status::NotFound);

    QStringList names;
    ASSERT_EQ(view64.subKeyNames("SOFTWARE", names), Status::Ok);
    // WOW6432Node is an ordinary subkey here; the write through the 32-bit view created it.
    EXPECT_EQ(names, QStringList({"Melverin", "Microsoft", "WOW6432Node"}));
    ASSERT_EQ(view32.subKeyNames("SOFTWARE", names), Status::Ok);
    // Microsoft is absent because the 32-bit view lists the content of WOW6432Node.
    EXPECT_EQ(names, QStringList({"Melverin"}));
    // Keys outside SOFTWARE are the same in both views.
    ASSERT_EQ(view32.createKey("SYSTEM\\CurrentControlSet\\Control\\ProductOptions"), Status::Ok);
    EXPECT_EQ(view64.openKey("system\\currentcontrolset\\control\\productoptions"), Status::Ok);
}

TEST(Registry, HivesLiveInTheirOwnFiles) {
    Registry hkcu(Registry::Hive::CurrentUser);
    ASSERT_EQ(hkcu.writeString("Software\\Melverin\\Trellium", "Locale", "de_DE"), Status::Ok);
    EXPECT_EQ(hkcu.hiveFile(), TestEnv::home() + "/.config/quillary/registry/HKCU.json");
    EXPECT_TRUE(QFile::exists(hkcu.hiveFile()));
    EXPECT_EQ(Registry::hiveFileOf(Registry::Hive::LocalMachine),
              TestEnv::root() + "/var/lib/quillary/registry/HKLM.json");
    // This holds as long as nothing in this test has written to LocalMachine.
    EXPECT_FALSE(QFile::exists(Registry::hiveFileOf(Registry::Hive::LocalMachine)));
    // A hive without a file acts as an empty tree, so the key is simply not found and no error
    // about the file arises.
    EXPECT_EQ(Registry(Registry::Hive::LocalMachine).openKey("Software\\Melverin\\Trellium"), Status::NotFound);
    // HKCU\Software is not redirected in the 32-bit view.
    EXPECT_EQ(Registry(Registry::Hive::CurrentUser, Registry::View::Bits64).openKey("Software\\Melverin\\Trellium"),
              Status::Ok);
    EXPECT_EQ(Registry::userHiveFileOf("/home/jdoe"), "/home/jdoe/.config/quillary/registry/HKCU.json");
}

TEST(Registry, DeletesValuesAndKeysRecursively) {
    Registry hklm(Registry::Hive::LocalMachine, Registry::View::Bits64);
    // One write creates A, B and C together, which gives the recursive deletion below something to
    // remove.
    ASSERT_EQ(hklm.writeDWord("SOFTWARE\\A\\B\\C", "x", 1), Status::Ok);
    ASSERT_EQ(hklm.writeDWord("SOFTWARE\\A", "y", 2), Status::Ok);
    ASSERT_EQ(hklm.writeDWord("SOFTWARE\\A", "z", 3), Status::Ok);
    ASSERT_EQ(hklm.deleteValue("SOFTWARE\\a", "Y"), Status::Ok);
    // The second attempt shows that deleting "Y" removed the value stored as "y".
    EXPECT_EQ(hklm.deleteValue("SOFTWARE\\A", "y"), Status::NotFound);
    QStringList names;
    ASSERT_EQ(hklm.valueNames("SOFTWARE\\A", names), Status::Ok);
    EXPECT_EQ(names, QStringList({"z"}));
    // Deleting B has to take C with it and leave its parent A in place.
    ASSERT_EQ(hklm.deleteKey("software\\a\\b"), Status::Ok);
    EXPECT_EQ(hklm.openKey("SOFTWARE\\A\\B\\C"), Status::NotFound);
    EXPECT_EQ(hklm.openKey("SOFTWARE\\A"), Status::Ok);
    EXPECT_EQ(hklm.deleteKey("SOFTWARE\\A\\B"), Status::NotFound);
    // An empty path means the root, which cannot be deleted but can be opened.
    EXPECT_EQ(hklm.deleteKey(""), Status::InvalidArgument);
    EXPECT_EQ(hklm.openKey(""), Status::Ok);
}

TEST(Registry, DamagedHiveIsReportedAndKeptAside) {
    const QString file = Registry::hiveFileOf(Registry::Hive::LocalMachine);
    // The text breaks off inside a member name, as a half-written file would.
    const QByteArray damaged =
        "{\"format\": \"quillary-registry-hive\", \"version\": 1, \"root\": {\"name\": \"\", \"ke";
    ASSERT_TRUE(TestEnv::writeFile(file, damaged));
    Registry hklm(Registry::Hive::LocalMachine);
    QString text;
    EXPECT_EQ(hklm.readString(kProduct, "Version", text), Status::Damaged);
    EXPECT_TRUE(hklm.errorString().contains("damaged")) << hklm.errorString().toStdString();
    EXPECT_TRUE(hklm.errorString().contains(file));
    // Reading reports the damage and must leave the file as it is; moving it aside is left to a
    // write.
    EXPECT_EQ(TestEnv::readFile(file), damaged);

    ASSERT_EQ(hklm.writeString(kProduct, "Version", "7.0.7.232"), Status::Ok);
    // The write succeeds, yet errorString carries the notice of where the damaged file went.
    EXPECT_TRUE(hklm.errorString().contains(".corrupt")) << hklm.errorString().toStdString();
    EXPECT_EQ(TestEnv::readFile(file + ".corrupt"), damaged);
    ASSERT_EQ(hklm.readString(kProduct, "Version", text), Status::Ok);
    EXPECT_EQ(text, "7.0.7.232");

    // A second damage does not overwrite the first copy.
    ASSERT_TRUE(TestEnv::writeFile(file, "not json"));
    ASSERT_EQ(hklm.writeString(kProduct, "Version", "7.0.7.233"), Status::Ok);
    EXPECT_EQ(TestEnv::readFile(file + ".corrupt"), damaged);
    // With ".corrupt" taken, the search for a free name stops at n = 1.
    EXPECT_EQ(TestEnv::readFile(file + ".corrupt.1"), "not json");
}

TEST(Registry, ForeignOrInconsistentHiveFilesCountAsDamaged) {
    const QString file = Registry::hiveFileOf(Registry::Hive::LocalMachine);
    // Each text is well-formed JSON that breaks one rule: no object at the top, a foreign format,
    // an unknown version, text as DWord data, an unknown type, and two subkeys that differ only in
    // case.
    const char* const files[] = {
        "[]",
        "{\"format\": \"other\", \"version\": 1, \"root\": {\"name\": \"\"}}",
        "{\"format\": \"quillary-registry-hive\", \"version\": 2, \"root\": {\"name\": \"\"}}",
        "{\"format\": \"quillary-registry-hive\", \"version\": 1, \"root\": {\"name\": \"\", \"values\": "
        "[{\"name\": \"a\", \"type\": \"REG_DWORD\", \"data\": \"x\"}]}}",
        "{\"format\": \"quillary-registry-hive\", \"version\": 1, \"root\": {\"name\": \"\", \"values\": "
        "[{\"name\": \"a\", \"type\": \"REG_NONE\", \"data\": 1}]}}",
        "{\"format\": \"quillary-registry-hive\", \"version\": 1, \"root\": {\"name\": \"\", \"keys\": "
        "[{\"name\": \"K\"}, {\"name\": \"k\"}]}}",
    };
    for (const char* content : files) {
        ASSERT_TRUE(TestEnv::writeFile(file, content));
        // None of the texts contains a SOFTWARE key, so the damage has to be reported ahead of
        // NotFound. Opening a key does not move the file, which leaves the path ready for the next
        // text.
        EXPECT_EQ(Registry(Registry::Hive::LocalMachine).openKey("SOFTWARE"), Status::Damaged) << content;
    }
}

// Uses separate processes because the lock has to hold between processes, not just between threads
// of one.
TEST(Registry, ConcurrentWritersLoseNothing) {
    const int perWriter = 30;
    QList<QProcess*> writers;
    for (const char* prefix : {"a", "b", "c"}) {
        auto* process = new QProcess;
        // All three are started before the first wait, so that their updates can overlap.
        process->start(TestEnv::binDir() + "/platform_registry_writer", {prefix, QString::number(perWriter)});
        writers.append(process);
    }
    for (QProcess* process : writers) {
        // The wait ends after 60 seconds, so a writer stuck on the lock fails the test and does
        // not hang it.
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
        delete process;
    }
    QStringList names;
    ASSERT_EQ(Registry(Registry::Hive::LocalMachine).valueNames("SOFTWARE\\Concurrent", names), Status::Ok);
    // Three writers with 30 values each make 90 names. An update based on an outdated tree would
    // drop another writer's value and lower the count.
    EXPECT_EQ(names.size(), 3 * perWriter);
    quint32 last = 0;
    // Counted from 0, "c29" is the last of the third writer's 30 values, and its data equals its
    // number.
    ASSERT_EQ(Registry(Registry::Hive::LocalMachine).readDWord("SOFTWARE\\Concurrent", "c29", last), Status::Ok);
    EXPECT_EQ(last, 29u);
}

}  // namespace
