#include "dataprotection/DataProtection.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace {

using Scope = DataProtection::Scope;

const QByteArray kEntropy = QByteArrayLiteral("entropy-of-the-suite");

class DataProtectionScopes : public ::testing::TestWithParam<Scope> {};

TEST_P(DataProtectionScopes, RoundTripUnderAKeyFileOfMode0600) {
    const Scope scope = GetParam();
    QByteArray blob, plain;
    QString error;
    ASSERT_TRUE(DataProtection::protect("abc\0def", kEntropy, blob, scope, &error)) << error.toStdString();
    ASSERT_TRUE(DataProtection::unprotect(blob, kEntropy, plain, scope, &error)) << error.toStdString();
    EXPECT_EQ(plain, QByteArray("abc\0def"));
    EXPECT_FALSE(blob.contains("abc"));

    const QFileInfo keyFile(DataProtection::keyFilePath(scope));
    ASSERT_TRUE(keyFile.exists());
    EXPECT_EQ(keyFile.size(), 32);
    EXPECT_EQ(keyFile.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
}

INSTANTIATE_TEST_SUITE_P(Scopes, DataProtectionScopes, ::testing::Values(Scope::CurrentUser, Scope::Machine),
                         [](const ::testing::TestParamInfo<Scope>& info) {
                             return std::string(info.param == Scope::CurrentUser ? "CurrentUser" : "Machine");
                         });

TEST(DataProtection, KeyFilesLiveInTheirPlaces) {
    EXPECT_EQ(DataProtection::keyFilePath(Scope::CurrentUser), TestEnv::home() + "/.config/quillary/protection.key");
    EXPECT_EQ(DataProtection::keyFilePath(Scope::Machine),
              TestEnv::root() + "/var/lib/quillary/ProgramData/Melverin/Quillary/machine.key");
}

TEST(DataProtection, EveryBlobDiffers) {
    QByteArray first, second;
    ASSERT_TRUE(DataProtection::protect("same", kEntropy, first));
    ASSERT_TRUE(DataProtection::protect("same", kEntropy, second));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), second.size());
}

TEST(DataProtection, AnotherKeyFileDoesNotOpenTheBlob) {
    QByteArray blob, plain;
    ASSERT_TRUE(DataProtection::protect("secret", kEntropy, blob));
    qputenv("XDG_CONFIG_HOME", (TestEnv::home() + "/other-user-config").toLocal8Bit());
    QString error;
    // No key yet for the other account: nothing to open with, and none is made.
    EXPECT_FALSE(DataProtection::unprotect(blob, kEntropy, plain, Scope::CurrentUser, &error));
    EXPECT_FALSE(QFile::exists(DataProtection::keyFilePath(Scope::CurrentUser)));
    QByteArray otherBlob;
    ASSERT_TRUE(DataProtection::protect("other", kEntropy, otherBlob));
    EXPECT_FALSE(DataProtection::unprotect(blob, kEntropy, plain, Scope::CurrentUser, &error));
    EXPECT_EQ(error, "DataProtection::unprotect: blob was protected under another key");
    EXPECT_TRUE(plain.isEmpty());
    // Nor does the machine key open a user's blob.
    EXPECT_FALSE(DataProtection::unprotect(otherBlob, kEntropy, plain, Scope::Machine, &error));
}

TEST(DataProtection, OtherEntropyDamageAndTruncationFail) {
    QByteArray blob, plain;
    ASSERT_TRUE(DataProtection::protect("secret", kEntropy, blob));
    QString error;
    EXPECT_FALSE(DataProtection::unprotect(blob, "other entropy", plain, Scope::CurrentUser, &error));
    EXPECT_TRUE(error.contains("entropy"));
    EXPECT_FALSE(DataProtection::unprotect(blob, QByteArray(), plain));
    for (int i = 0; i < blob.size(); ++i) {
        QByteArray flipped = blob;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
        EXPECT_FALSE(DataProtection::unprotect(flipped, kEntropy, plain)) << "flipped byte " << i;
        EXPECT_TRUE(plain.isEmpty());
    }
    for (int size = 0; size < blob.size(); ++size)
        EXPECT_FALSE(DataProtection::unprotect(blob.left(size), kEntropy, plain)) << "cut to " << size;
    EXPECT_FALSE(DataProtection::unprotect(blob + "x", kEntropy, plain));
}

TEST(DataProtection, EmptyInputAndEmptyEntropy) {
    QByteArray blob, plain = "untouched";
    ASSERT_TRUE(DataProtection::protect(QByteArray(), QByteArray(), blob));
    ASSERT_TRUE(DataProtection::unprotect(blob, QByteArray(), plain));
    EXPECT_TRUE(plain.isEmpty());
    QString error;
    EXPECT_FALSE(DataProtection::unprotect(QByteArray(), QByteArray(), plain, Scope::CurrentUser, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(DataProtection, DamagedKeyFileIsAnError) {
    ASSERT_TRUE(TestEnv::writeFile(DataProtection::keyFilePath(Scope::CurrentUser), "short"));
    QByteArray blob;
    QString error;
    EXPECT_FALSE(DataProtection::protect("x", kEntropy, blob, Scope::CurrentUser, &error));
    EXPECT_TRUE(blob.isEmpty());
    EXPECT_TRUE(error.contains("damaged"));
    EXPECT_EQ(TestEnv::readFile(DataProtection::keyFilePath(Scope::CurrentUser)), "short");
}

// A key file that is a link, a FIFO, another account's file or one others
// may change is refused: a planted key would let its owner open or forge
// what is protected under it. The planted file is left as it is.
TEST(DataProtection, PlantedKeyFilesAreRefused) {
    const QString path = DataProtection::keyFilePath(Scope::CurrentUser);
    const QString real = path + ".real";
    const QByteArray key(32, 'k');
    struct Case {
        const char* name;
        std::function<bool()> plant;
    };
    const std::vector<Case> cases = {
        {"link", [&] { return TestEnv::writeFile(real, key) && QFile::link(real, path); }},
        {"fifo", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"other account", [&] {
             return TestEnv::writeFile(path, key) && ::chmod(QFile::encodeName(path).constData(), 0600) == 0 &&
                    ::chown(QFile::encodeName(path).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()) == 0;
         }},
        {"group writable", [&] {
             return TestEnv::writeFile(path, key) && ::chmod(QFile::encodeName(path).constData(), 0620) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        QFile::remove(real);
        ASSERT_TRUE(c.plant());
        QByteArray blob;
        QString error;
        EXPECT_FALSE(DataProtection::protect("x", kEntropy, blob, Scope::CurrentUser, &error));
        EXPECT_TRUE(blob.isEmpty());
        EXPECT_FALSE(error.isEmpty());
        QByteArray plain;
        EXPECT_FALSE(DataProtection::unprotect(QByteArray(40, 'b'), kEntropy, plain, Scope::CurrentUser));
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << "the planted file stays";
    }
    QFile::remove(path);
    QFile::remove(real);
}

TEST(DataProtection, ProcessesCreatingTheKeyAtOnceShareOne) {
    // Several processes protect at the same time on a fresh account; every
    // blob must open afterwards, so they all ended up with the same key.
    QList<QProcess*> processes;
    for (int i = 0; i < 4; ++i) {
        auto* process = new QProcess;
        process->start(TestEnv::binDir() + "/platform_protect_tool", {"protect", QString("text%1").arg(i)});
        processes.append(process);
    }
    for (int i = 0; i < processes.size(); ++i) {
        QProcess* process = processes.at(i);
        ASSERT_TRUE(process->waitForFinished(60000));
        ASSERT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
        const QByteArray blob = QByteArray::fromBase64(process->readAllStandardOutput().trimmed());
        QByteArray plain;
        EXPECT_TRUE(DataProtection::unprotect(blob, "tool-entropy", plain));
        EXPECT_EQ(plain, QByteArray("text") + QByteArray::number(i));
        delete process;
    }
}

}  // namespace
