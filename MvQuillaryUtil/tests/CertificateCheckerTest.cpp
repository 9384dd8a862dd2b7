/*
 * Signs files with certificates made on the spot and holds CCertificateChecker to fixed codes for
 * two separate questions: is the signature trusted, and whose name does the signer bear.
 * TrustFixture makes the certificates and writes the path of the trust anchors into the suite's
 * config, which has to be in place before a checker verifies. makeFile turns a signer and a form
 * into a file, and a checker is built from its path. The case table covers detached and embedded
 * signatures and is compared with openssl or osslsigncode where they agree; further tests take on
 * name matching, descriptor paths, missing anchors and damaged signatures.
 */
#include "CertificateChecker.h"

#include "Logging.h"
#include "SuiteConfig.h"
#include "TestEnv.h"
#include "fixtures/TestPki.h"
#include "trust/TrustCodes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <tuple>

namespace {

enum class Signer { None, Vendor, Other, Expired, Rogue, RogueWithoutChain, ServerOnly };
// Detached keeps the signature beside the file in a ".p7s" of the same name, Embedded inside the
// PE image itself, so a signed file comes back from makeFile under a different path for each.
enum class Form { Detached, Embedded };

struct Case {
    const char* name;
    Signer signer;
    bool changedAfterSigning;
    // The two codes are separate columns because the checks fail independently: an expired or
    // altered signature still names the vendor, and a trusted one can name another company.
    uint32_t verifyCode;
    uint32_t subjectCode;
    bool crossCheck;  // the reference tools judge this case the same way
    const char* logged;
};
// GoogleTest finds this by argument type, so it has to stay in the namespace of Case; without it a
// failing row is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Certificates of one test: a trusted CA named after the vendor, leaves
// issued by it, and a rogue CA that is not a trust anchor.
class TrustFixture : public ::testing::Test {
protected:
    void SetUp() override {
        folder = TestEnv::root() + "/pki";
        using TestPki::CertProfile;
        // The subject is a flat list of keys and values. With the vendor's name in the CA's own
        // subject, a checker that searched the carried certificates instead of the signer's would
        // accept the Other leaf.
        ca = TestPki::make(folder, "ca", {{"C", "US", "O", "Melverin, Inc", "CN", "Melverin, Inc Test CA"}, true, -10, 3650});
        vendor = TestPki::make(folder, "vendor", {TestPki::vendorSubject()}, &ca);
        other = TestPki::make(folder, "other", {{"C", "US", "O", "Other Corp", "CN", "Other Corp"}}, &ca);
        expired = TestPki::make(folder, "expired", {TestPki::vendorSubject(), false, -30, -1}, &ca);
        CertProfile server{TestPki::vendorSubject()};
        server.extendedUsage = "serverAuth";
        serverOnly = TestPki::make(folder, "server", server, &ca);
        const TestPki::Identity rogueCa =
            TestPki::make(folder, "rogueca", {{"O", "Melverin, Inc", "CN", "Rogue CA"}, true, -10, 3650});
        rogue = TestPki::make(folder, "rogue", {TestPki::vendorSubject()}, &rogueCa);
        // Same leaf and key as rogue, but the chain is cut to the leaf and no issuers are named.
        // The rogue CA can't then be found from the signature, which separates Chaining from
        // UntrustedRoot in the table.
        rogueWithoutChain = rogue;
        rogueWithoutChain.chainPath = rogue.certPath;
        rogueWithoutChain.issuersPath.clear();

        // The bundle holds the test CA alone; with the rogue CA in it the UntrustedRoot rows would
        // be accepted.
        bundle = folder + "/anchors.pem";
        ASSERT_TRUE(TestEnv::writeFile(bundle, TestEnv::readFile(ca.certPath)));
        QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
        config.setValue("Trust/CABundle", bundle);
        config.sync();
        Logging::instance().init(TestEnv::root() + "/log", DEBUG);
    }

    // Hands out a pointer into the fixture, null for None. There is no default branch: a new
    // Signer without a case here ends as null too, and makeFile would then return an unsigned
    // file.
    const TestPki::Identity* identity(Signer s) const {
        switch (s) {
        case Signer::Vendor: return &vendor;
        case Signer::Other: return &other;
        case Signer::Expired: return &expired;
        case Signer::Rogue: return &rogue;
        case Signer::RogueWithoutChain: return &rogueWithoutChain;
        case Signer::ServerOnly: return &serverOnly;
        case Signer::None: break;
        }
        return nullptr;
    }

    // A file of the given form, signed by s (or unsigned), changed afterwards when asked.
    QString makeFile(Form form, Signer s, bool change) {
        const QString plain = folder + "/program.exe";
        const QString signedFile = folder + "/signed.exe";
        // A signature left by an earlier call would still be taken up for the same path: one test
        // makes a signed and then an unsigned program.exe.
        QFile::remove(plain + ".p7s");
        EXPECT_TRUE(TestEnv::writeFile(plain, form == Form::Embedded ? TestPki::minimalPe() : QByteArray("payload of a program")));
        const TestPki::Identity* id = identity(s);
        if (!id) return plain;
        if (form == Form::Detached) {
            EXPECT_TRUE(TestPki::signDetached(plain, *id));
        } else {
            EXPECT_TRUE(TestPki::signPe(plain, signedFile, *id));
        }
        const QString file = form == Form::Detached ? plain : signedFile;
        if (change) {
            QByteArray bytes = TestEnv::readFile(file);
            const int at = form == Form::Embedded ? 0x201 : 3;
            // Flipping the lowest bit changes the byte whatever it held: in the detached payload
            // index 3 is 'l' (0x6c) and becomes 'm' (0x6d). In the image the offset must lie in
            // bytes the signature's digest covers, or the BadDigest row would not hold.
            bytes[at] = char(bytes[at] ^ 0x01);
            EXPECT_TRUE(TestEnv::writeFile(file, bytes));
        }
        return file;
    }

    QString logText() const { return QString::fromUtf8(TestEnv::readFile(Logging::instance().getLoggingFilePath())); }

    QString folder, bundle;
    TestPki::Identity ca, vendor, other, expired, serverOnly, rogue, rogueWithoutChain;
};

class CertificateCheckerCases : public TrustFixture, public ::testing::WithParamInterface<std::tuple<Case, Form>> {};

TEST_P(CertificateCheckerCases, VerdictMatchesTheCase) {
    const Case& c = std::get<0>(GetParam());
    const Form form = std::get<1>(GetParam());
    const QString file = makeFile(form, c.signer, c.changedAfterSigning);

    CCertificateChecker checker(file.toStdWString());
    EXPECT_EQ(uint32_t(checker.verifyCertificates()), c.verifyCode);
    EXPECT_EQ(checker.isSignedBySubjectName(L"Melverin, Inc"), c.subjectCode);
    EXPECT_TRUE(logText().contains(QString::fromUtf8(c.logged).replace("%1", file))) << logText().toStdString();

    if (c.crossCheck) {
        const bool accepted = form == Form::Detached ? TestPki::opensslAccepts(file, bundle)
                                                     : TestPki::osslsigncodeAccepts(file, bundle);
        // The tools answer yes or no, so they are compared with a zero verdict; the signer's name
        // plays no part, and SignedByAnotherSubject counts as accepted.
        EXPECT_EQ(accepted, c.verifyCode == 0);
    }
}

// Where a log text holds a hex code, it is the row's verify code in lower case, so the two have to
// be changed together.
const Case kCases[] = {
    {"SignedByVendor", Signer::Vendor, false, 0, 0, true, "The file \"%1\" is signed."},
    // The vendor-named CA is carried in the signature, yet the signer is another company.
    {"SignedByAnotherSubject", Signer::Other, false, 0, TrustCode::NotFound, true, "The file \"%1\" is signed."},
    {"Unsigned", Signer::None, false, TrustCode::NoSignature, TrustCode::NoMatch, true,
     "The file \"%1\" is not signed. Error is: 0x800b0100."},
    {"ChangedAfterSigning", Signer::Vendor, true, TrustCode::BadDigest, 0, true, "Error is: 0x80096010."},
    {"ExpiredCertificate", Signer::Expired, false, TrustCode::CertExpired, 0, true, "Error is: 0x800b0101."},
    {"UntrustedRoot", Signer::Rogue, false, TrustCode::UntrustedRoot, 0, true, "Error is: 0x800b0109."},
    {"NoChainToARoot", Signer::RogueWithoutChain, false, TrustCode::Chaining, 0, true, "Error is: 0x800b010a."},
    {"NotForCodeSigning", Signer::ServerOnly, false, TrustCode::WrongUsage, 0, false, "Error is: 0x800b0110."},
};

INSTANTIATE_TEST_SUITE_P(Trust, CertificateCheckerCases,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(Form::Detached, Form::Embedded)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, Form>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Form::Detached ? "_Detached" : "_Embedded");
                         });

TEST_F(TrustFixture, SubjectMatchIsASubstringWithoutRegardToCase) {
    const TestPki::Identity dotted =
        TestPki::make(folder, "dotted", {{"O", "MELVERIN, INC.", "CN", "Code Signing of Melverin, Inc. (Build)"}}, &ca);
    const QString file = folder + "/tool";
    ASSERT_TRUE(TestEnv::writeFile(file, "tool"));
    ASSERT_TRUE(TestPki::signDetached(file, dotted));
    CCertificateChecker checker(file.toStdWString());
    EXPECT_EQ(checker.verifyCertificates(), 0);
    EXPECT_EQ(checker.isSignedBySubjectName(L"Melverin, Inc"), 0u);
    // The comma is part of the comparison: neither the organization nor the common name contains
    // the text without it.
    EXPECT_EQ(checker.isSignedBySubjectName(L"Melverin Inc"), TrustCode::NotFound);
}

TEST_F(TrustFixture, AnExactSubjectMatchIsTheSignersCommonNameAsItIs) {
    struct Named {
        const char* name;
        QStringList subject;
        uint32_t exact;
    };
    // These certificates come from the trusted CA, so the name alone decides. The first has a
    // common name equal to the text; "longer" merely starts with it, "case" differs in letter
    // case, and the last two carry it in O or OU.
    const Named signers[] = {
        {"vendor", {"C", "US", "O", "Melverin, Inc", "CN", "Melverin, Inc"}, 0},
        {"longer", {"O", "Melverin, Inc", "CN", "Melverin, Inc Reseller Ltd"}, TrustCode::NotFound},
        {"case", {"CN", "MELVERIN, INC"}, TrustCode::NotFound},
        {"onlyorg", {"O", "Melverin, Inc", "CN", "Someone Else"}, TrustCode::NotFound},
        {"inunit", {"OU", "Melverin, Inc", "CN", "Someone Else"}, TrustCode::NotFound},
    };
    for (const Named& s : signers) {
        const TestPki::Identity identity = TestPki::make(folder, s.name, {s.subject}, &ca);
        const QString file = folder + "/" + s.name + ".bin";
        ASSERT_TRUE(TestEnv::writeFile(file, s.name));
        ASSERT_TRUE(TestPki::signDetached(file, identity));
        CCertificateChecker checker(file.toStdWString());
        EXPECT_EQ(checker.verifyCertificates(), 0) << s.name;
        EXPECT_EQ(checker.isSignedByExactSubjectName(L"Melverin, Inc"), s.exact) << s.name;
    }
    // The CA of the vendor's name that the signature carries is no signer.
    const QString other = makeFile(Form::Detached, Signer::Other, false);
    EXPECT_EQ(CCertificateChecker(other.toStdWString()).isSignedByExactSubjectName(L"Melverin, Inc"), TrustCode::NotFound);
    const QString unsigned_ = makeFile(Form::Detached, Signer::None, false);
    EXPECT_NE(CCertificateChecker(unsigned_.toStdWString()).isSignedByExactSubjectName(L"Melverin, Inc"), 0u);
}

TEST_F(TrustFixture, AnOpenFileIsCheckedThroughItsDescriptor) {
    const QString detached = makeFile(Form::Detached, Signer::Vendor, false);
    QFile content(detached);
    ASSERT_TRUE(content.open(QIODevice::ReadOnly));
    // Opening this path reaches the file the descriptor holds, so content must stay open while the
    // checker works. No ".p7s" lies next to a /proc entry, hence the second argument with the
    // signature's path.
    const QString fdPath = QString("/proc/self/fd/%1").arg(content.handle());
    CCertificateChecker checker(fdPath.toStdWString(), (detached + ".p7s").toStdWString());
    EXPECT_EQ(checker.verifyCertificates(), 0);
    EXPECT_EQ(checker.isSignedBySubjectName(L"Melverin, Inc"), 0u);

    const QString embedded = makeFile(Form::Embedded, Signer::Vendor, false);
    QFile image(embedded);
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    CCertificateChecker embeddedChecker(QString("/proc/self/fd/%1").arg(image.handle()).toStdWString(),
                                        (embedded + ".p7s").toStdWString());
    EXPECT_EQ(embeddedChecker.verifyCertificates(), 0);
}

TEST_F(TrustFixture, MissingTrustAnchorsTrustNothing) {
    const QString file = makeFile(Form::Detached, Signer::Vendor, false);
    QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
    // Replaces the good bundle from SetUp with a path that doesn't exist. The signature is one
    // that passes otherwise, so the refusal comes from the missing anchors.
    config.setValue("Trust/CABundle", folder + "/no-such-bundle.pem");
    config.sync();
    EXPECT_EQ(uint32_t(CCertificateChecker(file.toStdWString()).verifyCertificates()), TrustCode::UntrustedRoot);
}

TEST_F(TrustFixture, DamagedDetachedSignatureIsAnUnknownError) {
    const QString file = folder + "/data.bin";
    ASSERT_TRUE(TestEnv::writeFile(file, "data"));
    ASSERT_TRUE(TestEnv::writeFile(file + ".p7s", QByteArray(200, '\x30')));
    CCertificateChecker checker(file.toStdWString());
    // The verdict is the same code as for an unsigned file; the subject code (Asn1BadTag instead
    // of NoMatch) and the log text tell the two apart.
    EXPECT_EQ(uint32_t(checker.verifyCertificates()), TrustCode::NoSignature);
    EXPECT_EQ(checker.isSignedBySubjectName(L"Melverin, Inc"), TrustCode::Asn1BadTag);
    EXPECT_TRUE(logText().contains("An unknown error occurred trying to verify the signature of the \"" + file + "\" file."));
}

// Damage done to a signed PE image's certificate table.
struct Damage {
    const char* name;
    void (*apply)(QByteArray& pe, int entryAt, quint32 tableAt, quint32 tableSize);
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// Writes the lowest byte first, as PE fields are stored: 0x1234 becomes 34 12 00 00.
void put32(QByteArray& b, int at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}

class DamagedCertificateTable : public TrustFixture, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedCertificateTable, IsRefusedWithAClearCode) {
    const QString file = makeFile(Form::Embedded, Signer::Vendor, false);
    QByteArray pe = TestEnv::readFile(file);
    // The optional header starts at 0x58, the fixed part of a 32-bit one takes 96 bytes, and four
    // directory entries of 8 bytes come before this one: 88 + 96 + 32 = 216, or 0xd8.
    const int entryAt = 0x58 + 96 + 4 * 8;  // security directory of the minimal image
    const auto get32 = [&](int at) { return quint32(quint8(pe[at])) | quint32(quint8(pe[at + 1])) << 8 |
                                            quint32(quint8(pe[at + 2])) << 16 | quint32(quint8(pe[at + 3])) << 24; };
    const quint32 tableAt = get32(entryAt);
    const quint32 tableSize = get32(entryAt + 4);
    // The entry holds a file offset, so the table can be checked to end exactly with the file.
    // Truncated, DataAfterTheTable and TableBeyondTheEnd rely on that.
    ASSERT_EQ(qint64(tableAt) + tableSize, pe.size());
    GetParam().apply(pe, entryAt, tableAt, tableSize);
    ASSERT_TRUE(TestEnv::writeFile(file, pe));

    CCertificateChecker checker(file.toStdWString());
    EXPECT_EQ(uint32_t(checker.verifyCertificates()), TrustCode::NoSignature);
    const uint32_t subject = checker.isSignedBySubjectName(L"Melverin, Inc");
    EXPECT_TRUE(subject == TrustCode::BadFormat || subject == TrustCode::Asn1BadTag) << std::hex << subject;
    EXPECT_TRUE(logText().contains("An unknown error occurred trying to verify the signature of the \"" + file + "\" file."));
    EXPECT_FALSE(TestPki::osslsigncodeAccepts(file, bundle));
}

// The table starts with an 8-byte header: length at 0, revision at 4, type at 6, signed data from
// 8 on. So EntryShorterThanItsHeader writes length 4, below the header's own 8, and
// GarbledSignedData leaves the header and overwrites the 32 bytes after it. The first two rows
// alter the directory entry instead, the size at e + 4 or the offset at e, and the last two change
// the file's length under an entry that stays the same.
INSTANTIATE_TEST_SUITE_P(
    Trust, DamagedCertificateTable,
    ::testing::Values(
        Damage{"TableBeyondTheEnd", [](QByteArray& pe, int e, quint32, quint32 size) { put32(pe, e + 4, size + 0x1000); }},
        Damage{"TableInsideTheHeaders", [](QByteArray& pe, int e, quint32, quint32) { put32(pe, e, 0x10); }},
        Damage{"EntryLongerThanTheTable", [](QByteArray& pe, int, quint32 at, quint32 size) { put32(pe, int(at), size + 8); }},
        Damage{"EntryShorterThanItsHeader", [](QByteArray& pe, int, quint32 at, quint32) { put32(pe, int(at), 4); }},
        Damage{"UnknownRevision", [](QByteArray& pe, int, quint32 at, quint32) { pe[int(at) + 5] = 0x03; }},
        Damage{"NoSignedDataEntry", [](QByteArray& pe, int, quint32 at, quint32) { pe[int(at) + 6] = 0x01; }},
        Damage{"GarbledSignedData",
               [](QByteArray& pe, int, quint32 at, quint32) { pe.replace(int(at) + 8, 32, QByteArray(32, '\xff')); }},
        Damage{"Truncated", [](QByteArray& pe, int, quint32, quint32) { pe.chop(100); }},
        Damage{"DataAfterTheTable", [](QByteArray& pe, int, quint32, quint32) { pe.append(QByteArray(16, 'x')); }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
