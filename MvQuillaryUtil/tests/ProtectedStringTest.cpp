/*
 * Checks that ProtectedString turns text into a Base64 blob that opens again only with the right
 * account, scope and entropy. The entropy comes from the suite settings file if set there,
 * otherwise from a machine file, with a built-in value still accepted for opening. The tests
 * switch between these by writing or deleting the files between calls, and some go one layer down
 * to DataProtection to build or inspect blobs directly. A failure shows as an empty result with an
 * error text.
 */
#include "ProtectedString.h"
#include "SuiteConfig.h"
#include "TestEnv.h"
#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holds characters of one, two and three UTF-8 bytes: 10 characters but 14 bytes. Mixing up the
// two lengths or converting through Latin-1 would break the round trip.
const QString Secret = QString::fromUtf8("p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93");

bool isBase64(const QString& text) {
    // Needs at least one full group of four characters before any padded group, so an empty text
    // doesn't match, nor does a lone padded group such as "QQ==".
    static const QRegularExpression form(QStringLiteral("^(?:[A-Za-z0-9+/]{4})+(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$"));
    return form.match(text).hasMatch();
}

// Each test starts with the default entropy (no suite settings file).
class ProtectedStrings : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(SuiteConfig::filePath()); }
};

TEST_F(ProtectedStrings, RoundTripForTheSameAccount) {
    const QString first = ProtectedString::protect(Secret);
    const QString second = ProtectedString::protect(Secret);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(isBase64(first)) << first.toStdString();
    EXPECT_NE(first, second);  // every blob differs
    EXPECT_EQ(ProtectedString::unprotect(first), Secret);
    EXPECT_EQ(ProtectedString::unprotect(second), Secret);
    EXPECT_EQ(ProtectedString::unprotect(ProtectedString::protect("abc")), "abc");

    // The blob holds the UTF-8 text and its terminating zero, as every
    // deliverable of the suite writes and reads it.
    QByteArray plain;
    // Opens the blob below ProtectedString, since unprotect cuts the text at the zero and would
    // hide whether the terminator was stored.
    ASSERT_TRUE(DataProtection::unprotect(QByteArray::fromBase64(first.toLatin1()), ProtectedString::entropy(), plain));
    EXPECT_EQ(plain, Secret.toUtf8() + QByteArray(1, '\0'));
    QByteArray blob;
    // The length 11 is given because the literal has a zero inside: 3 letters, the zero and 7 more
    // letters. Without it QByteArray would stop after "abc".
    ASSERT_TRUE(DataProtection::protect(QByteArray("abc\0ignored", 11), ProtectedString::entropy(), blob));
    EXPECT_EQ(ProtectedString::unprotect(QString::fromLatin1(blob.toBase64())), "abc");  // read up to the zero

    QString error = "stale";
    const QString empty = ProtectedString::protect(QString(), DataProtection::Scope::CurrentUser, &error);
    ASSERT_FALSE(empty.isEmpty());
    error.clear();
    // An empty text and a failure both return "", so only the error text tells them apart. It is
    // cleared first so that the check sees what unprotect itself leaves there.
    EXPECT_EQ(ProtectedString::unprotect(empty, DataProtection::Scope::CurrentUser, &error), "");
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

TEST_F(ProtectedStrings, EntropyIsTheSettingOrTheMachinesOwn) {
    // With its terminating zero this makes 83 bytes, the length used wherever these tests pass the
    // built-in entropy to DataProtection or compare against it.
    EXPECT_EQ(std::strlen(ProtectedString::DefaultEntropy), 82u);
    for (const char c : QByteArray(ProtectedString::DefaultEntropy)) {
        EXPECT_TRUE(c > 0x20 && c < 0x7f) << c;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "the machine's entropy is made by root";
    // Without a setting: made at first use, 32 random bytes only root reads,
    // the same on every later call, never the built-in value.
    QFile::remove(ProtectedString::machineEntropyPath());
    const QByteArray entropy = ProtectedString::entropy();
    // The 32 random bytes are kept as 64 hex digits, and the terminating zero makes 65.
    EXPECT_EQ(entropy.size(), 65);
    EXPECT_TRUE(entropy.endsWith('\0'));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(QString::fromLatin1(entropy.left(64))).hasMatch());
    EXPECT_NE(entropy, QByteArray(ProtectedString::DefaultEntropy, 83));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(ProtectedString::machineEntropyPath()).constData(), &info), 0);
    // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(ProtectedString::entropy(), entropy);
    // The machine's own entropy comes first and the built-in one second, as a fallback for opening
    // older strings.
    EXPECT_EQ(ProtectedString::entropiesToOpen(), (QList<QByteArray>{entropy, QByteArray(ProtectedString::DefaultEntropy, 83)}));
    // Another machine makes another one.
    QFile::remove(ProtectedString::machineEntropyPath());
    EXPECT_NE(ProtectedString::entropy(), entropy);

    // In an INI file QSettings splits unquoted values at commas and treats a semicolon as the
    // start of a comment, so this value needs its quotes. Its 5 characters and the terminating
    // zero make 6 bytes.
    ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Security]\nProtectionEntropy=\"a,b;c\"\n"));
    EXPECT_EQ(ProtectedString::entropy(), QByteArray("a,b;c", 6));
    EXPECT_EQ(ProtectedString::entropiesToOpen().size(), 1);
    // QSettings reads this value as a list of two strings, so the entropy must be joined again
    // with the comma: 3 characters and the zero make 4 bytes.
    ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Security]\nProtectionEntropy=a,b\n"));
    EXPECT_EQ(ProtectedString::entropy(), QByteArray("a,b", 4));  // an unquoted list reads back whole
}

TEST_F(ProtectedStrings, StringsProtectedWithTheBuiltInEntropyStillOpen) {
    QByteArray blob;
    // The 7 bytes include the terminating zero, in the same layout that protect writes.
    ASSERT_TRUE(DataProtection::protect(QByteArray("legacy\0", 7), QByteArray(ProtectedString::DefaultEntropy, 83), blob));
    EXPECT_EQ(ProtectedString::unprotect(QString::fromLatin1(blob.toBase64())), "legacy");
    // A configured entropy is the only one.
    ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Security]\nProtectionEntropy=configured\n"));
    EXPECT_EQ(ProtectedString::unprotect(QString::fromLatin1(blob.toBase64())), "");
}

TEST_F(ProtectedStrings, OtherEntropyFailsCleanly) {
    const QString blob = ProtectedString::protect(Secret);
    ASSERT_FALSE(blob.isEmpty());

    ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Security]\nProtectionEntropy=another entropy text\n"));
    QString error;
    EXPECT_EQ(ProtectedString::unprotect(blob, DataProtection::Scope::CurrentUser, &error), "");
    EXPECT_FALSE(error.isEmpty());
    // The error text may end up in a log, so it must not carry the secret.
    EXPECT_FALSE(error.contains(Secret));
    const QString configuredBlob = ProtectedString::protect(Secret);
    EXPECT_EQ(ProtectedString::unprotect(configuredBlob), Secret);

    // With the setting gone, the entropy used for the first blob applies again and that blob
    // opens, which shows that the failure above did no lasting harm. The blob made under the
    // configured entropy now fails in turn.
    ASSERT_TRUE(QFile::remove(SuiteConfig::filePath()));
    EXPECT_EQ(ProtectedString::unprotect(blob), Secret);
    EXPECT_EQ(ProtectedString::unprotect(configuredBlob), "");
}

TEST_F(ProtectedStrings, EveryDamagedByteFails) {
    const QByteArray blob = QByteArray::fromBase64(ProtectedString::protect(Secret).toLatin1());
    ASSERT_FALSE(blob.isEmpty());
    // Flips the lowest bit of one byte at a time, each time in a fresh copy of the intact blob.
    // Since every position must fail, no part of the blob may go unchecked, header bytes included.
    for (qsizetype i = 0; i < blob.size(); ++i) {
        QByteArray damaged = blob;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
        QString error;
        EXPECT_EQ(ProtectedString::unprotect(QString::fromLatin1(damaged.toBase64()), DataProtection::Scope::CurrentUser,
                                             &error),
                  "")
            << "byte " << i;
        EXPECT_FALSE(error.isEmpty()) << "byte " << i;
    }
    QString error;
    // A blob that lost its last byte must fail as well, not just one with altered bytes.
    EXPECT_EQ(ProtectedString::unprotect(QString::fromLatin1(blob.left(blob.size() - 1).toBase64()),
                                         DataProtection::Scope::CurrentUser, &error),
              "");
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ProtectedStrings, GarbageFailsWithError) {
    // Covers a null string, characters outside the Base64 alphabet, four valid characters that
    // decode to just three bytes, non-ASCII text and bare padding.
    for (const QString& garbage : {QString(), QStringLiteral("not base64!"), QStringLiteral("QUJD"),
                                   QString::fromUtf8("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), QStringLiteral("====")}) {
        SCOPED_TRACE(garbage.toStdString());
        QString error;
        EXPECT_EQ(ProtectedString::unprotect(garbage, DataProtection::Scope::CurrentUser, &error), "");
        EXPECT_FALSE(error.isEmpty());
        // The error pointer is optional, so failing without one must work too.
        EXPECT_EQ(ProtectedString::unprotect(garbage), "");
    }
}

TEST_F(ProtectedStrings, OpensInAnotherProcessOfTheAccountButNotForAnotherAccount) {
    const QString blob = ProtectedString::protect(Secret);
    ASSERT_FALSE(blob.isEmpty());
    const QString probe = TestEnv::binDir() + "/ProtectedStringProbe";
    // A separate process shares no memory with this one, so success means the key can be found
    // again from the account's stored data.
    TestEnv::ProcessResult same = TestEnv::run(probe, {"unprotect", blob});
    EXPECT_EQ(same.exitCode, 0) << same.out.toStdString() << same.err.toStdString();
    EXPECT_EQ(same.out, "text=" + Secret.toUtf8() + "\nerror=\n");

    // Another account: another home with its own key file.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    const QByteArray otherHome = (TestEnv::root() + "/home/other").toUtf8();
    // The child process inherits these variables and so looks for its key in another home. They
    // are put back right after the run, before any check, because the last unprotect needs this
    // account's own key.
    qputenv("HOME", otherHome);
    qputenv("XDG_CONFIG_HOME", otherHome + "/.config");
    TestEnv::ProcessResult other = TestEnv::run(probe, {"unprotect", blob});
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", config);
    EXPECT_EQ(other.exitCode, 1) << other.out.toStdString() << other.err.toStdString();
    EXPECT_TRUE(other.out.startsWith("text=\nerror="));
    EXPECT_FALSE(other.out.contains(Secret.toUtf8()));
    EXPECT_EQ(ProtectedString::unprotect(blob), Secret);  // still fine for this account
}

TEST_F(ProtectedStrings, ScopeIsPassedThrough) {
    QString error;
    const QString machineBlob = ProtectedString::protect(Secret, DataProtection::Scope::Machine, &error);
    // Skips where no machine key can be used, as there is then no blob to test the scope with.
    if (machineBlob.isEmpty()) GTEST_SKIP() << "machine key not usable here: " << error.toStdString();
    EXPECT_EQ(ProtectedString::unprotect(machineBlob, DataProtection::Scope::Machine, &error), Secret);
    // A machine blob must not open under the user scope: the caller has to pass the scope that was
    // used for protecting.
    EXPECT_EQ(ProtectedString::unprotect(machineBlob, DataProtection::Scope::CurrentUser, &error), "");
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
