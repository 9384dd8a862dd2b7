// The build signs the suite's programs with its development identity; the
// signature check of the utility library accepts them and nothing changed.
#include "MvQuillaryUtil.h"
#include "SuiteConfig.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString kDevCertDir = QStringLiteral(QUILLARY_DEV_CERT_DIR);

void trustTheDevelopmentCa() {
    QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
    config.setValue("Trust/CABundle", kDevCertDir + "/ca.cert.pem");
    config.sync();
}

TEST(BuildSignature, ProgramsOfTheBuildPassTheSignatureCheck) {
    trustTheDevelopmentCa();
    const QString program = TestEnv::binDir() + "/ZorpDriver";
    ASSERT_TRUE(QFileInfo::exists(program + ".p7s"));
    EXPECT_EQ(MvQuillaryUtil::checkSignature(program), 0u);

    const QString copy = TestEnv::root() + "/ZorpDriver";
    QByteArray bytes = TestEnv::readFile(program);
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
    ASSERT_TRUE(TestEnv::writeFile(copy, bytes));
    ASSERT_TRUE(QFile::copy(program + ".p7s", copy + ".p7s"));
    EXPECT_EQ(MvQuillaryUtil::checkSignature(copy), 0x80096010u);
}

TEST(BuildSignature, DevelopmentIdentityScriptIsIdempotent) {
    const QString script = TestEnv::sourceDir() + "/scripts/make-dev-cert.sh";
    const QString folder = TestEnv::root() + "/devcert";
    TestEnv::ProcessResult made = TestEnv::run("bash", {script, folder});
    ASSERT_TRUE(made.finished && made.exitCode == 0) << made.err.toStdString();
    const QByteArray cert = TestEnv::readFile(folder + "/codesign.cert.pem");
    const QByteArray key = TestEnv::readFile(folder + "/codesign.key.pem");
    made = TestEnv::run("bash", {script, folder});
    ASSERT_TRUE(made.finished && made.exitCode == 0) << made.err.toStdString();
    EXPECT_EQ(TestEnv::readFile(folder + "/codesign.cert.pem"), cert);
    EXPECT_EQ(TestEnv::readFile(folder + "/codesign.key.pem"), key);
    EXPECT_EQ(QFileInfo(folder + "/codesign.key.pem").permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    const TestEnv::ProcessResult subject =
        TestEnv::run("openssl", {"x509", "-noout", "-subject", "-nameopt", "RFC2253", "-in", folder + "/codesign.cert.pem"});
    EXPECT_TRUE(subject.out.contains("O=Melverin\\, Inc")) << subject.out.toStdString();
}

}  // namespace
