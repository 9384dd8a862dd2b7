#pragma once
// A test CA in a folder of the temporary root with two code signers, the
// vendor ("vendor": "Melverin, Inc") and another company ("other"), made with
// the openssl command. Programs are signed with detached CMS signatures
// "<program>.p7s", as the build signs the suite's own programs.

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QStringList>

class TestSigning {
public:
    // Makes the CA and both signers in folder; false (with a test failure
    // reported) when openssl fails.
    bool create(const QString& folder) {
        m_folder = folder;
        QDir().mkpath(m_folder);
        return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", m_folder + "/ca.key", "-out", caPath(), "-days", "2", "-subj",
                        "/CN=Quillary Test Root", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"}) &&
               makeSigner("vendor", "/C=US/O=Melverin, Inc/CN=Melverin, Inc") &&
               makeSigner("other", "/C=US/O=Other Software Corp/CN=Other Software Corp");
    }

    // Signs program with signer ("vendor" or "other") into "<program>.p7s".
    bool sign(const QString& program, const QString& signer) const {
        return openssl({"cms", "-sign", "-binary", "-outform", "DER", "-in", program, "-signer",
                        m_folder + "/" + signer + ".pem", "-inkey", m_folder + "/" + signer + ".key", "-out",
                        program + ".p7s"});
    }

    QString caPath() const { return m_folder + "/ca.pem"; }
    QString folder() const { return m_folder; }

    static bool openssl(const QStringList& args) {
        const TestEnv::ProcessResult r = TestEnv::run("openssl", args, 60000);
        EXPECT_TRUE(r.finished && r.exitCode == 0) << r.err.constData();
        return r.finished && r.exitCode == 0;
    }

private:
    bool makeSigner(const QString& name, const QString& subject) const {
        const QString base = m_folder + "/" + name;
        TestEnv::writeFile(base + ".ext", "extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n");
        return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                        base + ".key", "-out", base + ".csr", "-subj", subject}) &&
               openssl({"x509", "-req", "-in", base + ".csr", "-CA", caPath(), "-CAkey", m_folder + "/ca.key",
                        "-CAcreateserial", "-days", "2", "-extfile", base + ".ext", "-out", base + ".pem"});
    }

    QString m_folder;
};
