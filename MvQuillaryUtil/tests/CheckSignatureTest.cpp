// The whole signature chain as callers use it: MvQuillaryUtil::checkSignature
// over CCertificateChecker over the trust layer, with the identity that
// scripts/make-dev-cert.sh makes (the one the build signs with).
#include "MvQuillaryUtil.h"

#include "Logging.h"
#include "SuiteConfig.h"
#include "TestEnv.h"
#include "fixtures/TestPki.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QSettings>

namespace {

enum class Make { VendorDetached, VendorEmbedded, OtherSubject, Unsigned, Changed, ChangedEmbedded, Missing };

struct Case {
    const char* name;
    Make make;
    uint32_t expected;
    const char* logged;  // %1: the file; empty: nothing is logged at ERROR
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CheckSignatureTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        folder = TestEnv::root() + "/devcert";
        const TestEnv::ProcessResult made =
            TestEnv::run("bash", {TestEnv::sourceDir() + "/scripts/make-dev-cert.sh", folder});
        // A fatal failure in SetUp keeps GoogleTest from running the test body, which needs these
        // certificates.
        ASSERT_TRUE(made.finished && made.exitCode == 0) << made.err.toStdString();
        // The members are, in order, certificate, key, chain and issuers. The CA is its own chain
        // and has no issuers, while the vendor's issuers file is the CA's certificate.
        ca = {folder + "/ca.cert.pem", folder + "/ca.key.pem", folder + "/ca.cert.pem", QString()};
        vendor = {folder + "/codesign.cert.pem", folder + "/codesign.key.pem", folder + "/vendor.chain.pem", ca.certPath};
        // The chain is put together here from the script's two certificates, the signer's first
        // and its issuer after it.
        ASSERT_TRUE(TestEnv::writeFile(vendor.chainPath, TestEnv::readFile(vendor.certPath) + TestEnv::readFile(ca.certPath)));
        QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
        config.setValue("Trust/CABundle", ca.certPath);
        config.sync();
        Logging::instance().init(TestEnv::root() + "/log", INFO);
    }

    QString make(Make what) {
        const QString file = TestEnv::root() + "/MvQuillarySvcProxy";
        const QString exe = TestEnv::root() + "/MvQuillarySvcProxy.exe";
        switch (what) {
        // Both begin as a properly signed file. Changed then rewrites the content with one letter
        // altered and leaves the signature as it was, so the signer is right and the digest alone
        // is wrong.
        case Make::VendorDetached:
        case Make::Changed:
            EXPECT_TRUE(TestEnv::writeFile(file, "the per-user proxy"));
            EXPECT_TRUE(TestPki::signDetached(file, vendor));
            if (what == Make::Changed) {
                EXPECT_TRUE(TestEnv::writeFile(file, "the per-user proxY"));
            }
            return file;
        case Make::VendorEmbedded:
        case Make::ChangedEmbedded: {
            EXPECT_TRUE(TestEnv::writeFile(file, TestPki::minimalPe()));
            // The unsigned image goes to one path and the signed one to another; the second is
            // returned, so the log is searched for the ".exe" name.
            EXPECT_TRUE(TestPki::signPe(file, exe, vendor));
            if (what == Make::ChangedEmbedded) {
                QByteArray bytes = TestEnv::readFile(exe);
                // For this row to hold, minimalPe must have another value at 0x202 and the
                // signature's digest must cover that byte.
                bytes[0x202] = char(0x90);
                EXPECT_TRUE(TestEnv::writeFile(exe, bytes));
            }
            return exe;
        }
        case Make::OtherSubject: {
            // Issued by the same CA as the vendor, so the trust check passes and the refusal comes
            // from the name.
            const TestPki::Identity other =
                TestPki::make(folder, "other", {{"C", "US", "O", "Other Corp", "CN", "Other Corp"}}, &ca);
            EXPECT_TRUE(TestEnv::writeFile(file, "a foreign program"));
            EXPECT_TRUE(TestPki::signDetached(file, other));
            return file;
        }
        case Make::Unsigned:
            EXPECT_TRUE(TestEnv::writeFile(file, "unsigned"));
            return file;
        case Make::Missing:
            break;
        }
        return TestEnv::root() + "/no-such-program";
    }

    QString folder;
    TestPki::Identity ca, vendor;
};

TEST_P(CheckSignatureTest, ResultAndLog) {
    const QString file = make(GetParam().make);
    EXPECT_EQ(MvQuillaryUtil::checkSignature(file), GetParam().expected);
    const QString log = QString::fromUtf8(TestEnv::readFile(Logging::instance().getLoggingFilePath()));
    // Tests the first character: an empty text asks for the opposite, that the log holds no ERROR.
    if (*GetParam().logged) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(GetParam().logged).replace("%1", file))) << log.toStdString();
    } else {
        EXPECT_FALSE(log.contains("ERROR")) << log.toStdString();
    }
}

// The trust verdict outranks the name: an unsigned file gives 0x800B0100, not the code of a failed
// name match, and 0x80092004 appears where the signature is trusted but names another company. The
// log prints the code in decimal, 0x800B0100 as 2148204800 and 0x80096010 as 2148098064. A missing
// file gives 2 and logs no error.
INSTANTIATE_TEST_SUITE_P(
    Trust, CheckSignatureTest,
    ::testing::Values(
        Case{"SignedByTheBuildIdentity", Make::VendorDetached, 0, ""},
        Case{"PeSignedByTheBuildIdentity", Make::VendorEmbedded, 0, ""},
        Case{"SignedByAnotherCompany", Make::OtherSubject, 0x80092004,
             "MvQuillaryUtil::checkSignature: file (%1) is not signed by name 'Melverin, Inc'"},
        Case{"Unsigned", Make::Unsigned, 0x800B0100,
             "MvQuillaryUtil::checkSignature: file (%1) is not authenticated by Melverin with error (2148204800)"},
        Case{"ChangedAfterSigning", Make::Changed, 0x80096010,
             "MvQuillaryUtil::checkSignature: file (%1) is not authenticated by Melverin with error (2148098064)"},
        Case{"PeChangedAfterSigning", Make::ChangedEmbedded, 0x80096010, "is not authenticated by Melverin"},
        Case{"Missing", Make::Missing, 2, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Gives the raw 32 bytes, not hex text, which is the form checkSignature is handed.
QByteArray sha256Of(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

// The check with the content's digest given by a caller that hashed the
// bytes as it wrote them: the signed digest must be that digest (a file
// whose bytes differ from what was hashed fails, whatever the file holds
// now), while a signature the digest cannot serve (no signed attributes, an
// embedded one) is checked by reading the file as before.
class GivenDigestTest : public CheckSignatureTest {};

TEST_F(GivenDigestTest, TheSignedDigestMustBeTheGivenOne) {
    const QString file = TestEnv::root() + "/MvQuillarySvcProxy";
    const QByteArray bytes = "the per-user proxy";
    ASSERT_TRUE(TestEnv::writeFile(file, bytes));
    ASSERT_TRUE(TestPki::signDetached(file, vendor));
    EXPECT_EQ(MvQuillaryUtil::checkSignature(file, sha256Of(bytes)), 0u);
    // The file on disk is still the signed one here, so the refusal shows that the given digest
    // decides, not the file.
    EXPECT_EQ(MvQuillaryUtil::checkSignature(file, sha256Of("the per-user proxY")), 0x80096010u)
        << "hashed bytes other than the signed ones";
    const QString log = QString::fromUtf8(TestEnv::readFile(Logging::instance().getLoggingFilePath()));
    EXPECT_TRUE(log.contains(QStringLiteral("MvQuillaryUtil::checkSignature: file (%1) is not authenticated by Melverin "
                                            "with error (2148098064)")
                                 .arg(file)))
        << log.toStdString();
    // Changed after signing: the digest of what it holds now does not pass.
    ASSERT_TRUE(TestEnv::writeFile(file, "the per-user proxY"));
    // Digest and file now agree with each other but not with the signature, which still holds the
    // digest of the first text.
    EXPECT_EQ(MvQuillaryUtil::checkSignature(file, sha256Of("the per-user proxY")), 0x80096010u);
    // Without a digest the altered content has to fail as well.
    EXPECT_EQ(MvQuillaryUtil::checkSignature(file, QByteArray()), 0x80096010u);
}

TEST_F(GivenDigestTest, ASignatureWithoutSignedAttributesIsCheckedByReadingTheFile) {
    const QString file = TestEnv::root() + "/plain";
    ASSERT_TRUE(TestEnv::writeFile(file, "content"));
    // With -noattr the content is signed directly, so there is no digest attribute to compare a
    // given digest with; -binary keeps openssl from converting line endings, and -certfile puts
    // the CA's certificate into the signature.
    const TestEnv::ProcessResult r =
        TestEnv::run("openssl", {"cms", "-sign", "-binary", "-noattr", "-md", "sha256", "-in", file, "-signer", vendor.certPath,
                                 "-inkey", vendor.keyPath, "-certfile", vendor.issuersPath, "-outform", "DER", "-out", file + ".p7s"});
    ASSERT_TRUE(r.finished && r.exitCode == 0) << r.err.toStdString();
    // The digest of unrelated bytes changes nothing here: it can't be used, and the file itself is
    // intact.
    EXPECT_EQ(MvQuillaryUtil::checkSignature(file, sha256Of("other")), 0u);
    ASSERT_TRUE(TestEnv::writeFile(file, "contenT"));
    // The digest fits the new bytes, yet reading the file shows that they are not the signed ones.
    EXPECT_EQ(MvQuillaryUtil::checkSignature(file, sha256Of("contenT")), 0x80096010u);
}

}  // namespace
