#pragma once
// What the add-in's end-to-end tests share: a TLS test CA with a server
// certificate for 127.0.0.1, the sign-in server stand-in serving HTTP (for
// the sign-in library) and HTTPS (for the token validation), the suite
// settings that trust both the build's signing CA and the TLS CA, and runs
// of the host program threnic with a script.

#include "ProductTable.h"
#include "SignInServer.h"
#include "TestEnv.h"
#include "TestPki.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace hostbed {

const char* const kClientId = "Zq8RmT3vW6yB1nC4xK7pL2sD5fG9hJ0a";
const char* const kClientSecret = "Pw3Ex7Nb1Qz5Vt9K";

struct HostRun {
    int exitCode = -1;
    QList<QJsonObject> events;
    QByteArray err;
    // The events of one kind, in order.
    QList<QJsonObject> of(const QString& kind) const {
        QList<QJsonObject> out;
        for (const QJsonObject& e : events)
            if (e.value("event").toString() == kind) out.append(e);
        return out;
    }
};

class HostBed : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
        const QString pki = TestEnv::root() + "/pki";
        tlsCa = TestPki::make(pki, "tls-ca", TestPki::CertProfile({"CN", "Sign-in Test CA"}, true));
        TestPki::CertProfile server({"CN", "127.0.0.1"});
        server.extendedUsage = "serverAuth";
        server.subjectAltName = "IP:127.0.0.1";
        tlsServer = TestPki::make(pki, "tls-server", server, &tlsCa);
        folder = TestEnv::root() + "/signin";
        QDir().mkpath(folder);
        writeConfig();
        writeUsers(1536, 1073741824);
        signIn = std::make_unique<SignInServer>(folder.toStdString());
        ASSERT_TRUE(signIn->start());
        ASSERT_TRUE(signIn->startTls(tlsServer.chainPath.toStdString(), tlsServer.keyPath.toStdString()));
        QJsonObject urls;
        for (int s = 0; s < 3; ++s) urls.insert(QString::number(s), QString::fromStdString(signIn->baseUrl()));
        TestEnv::writeFile(KnownFolders::commonAppData() + "/Melverin/WebServices/servers.json",
                           QJsonDocument(QJsonObject{{"active", 0}, {"servers", urls}}).toJson());
        writeSuite();
        answerDialog("ada", "correct horse");
    }

    // config.json for product 1 on production, with more members merged in.
    void writeConfig(const QJsonObject& more = {}) {
        const ProductRow row = ProductTable::rows(1).front();
        QJsonObject config{{"consumerKey", QString::fromStdWString(row.consumerKey)},
                           {"consumerSecret", QString::fromStdWString(row.consumerSecret)},
                           {"oauth2Key", QString::fromStdWString(row.oauth2Key)},
                           {"oauth2Secret", QString::fromStdWString(row.oauth2Secret)},
                           {"validationClients", QJsonObject{{kClientId, kClientSecret}}},
                           {"oauth2ClientId", kClientId}};
        for (auto it = more.begin(); it != more.end(); ++it) config.insert(it.key(), it.value());
        ASSERT_TRUE(TestEnv::writeFile(folder + "/config.json", QJsonDocument(config).toJson()));
    }
    void writeUsers(qint64 total, qint64 used) {
        const QJsonObject user{{"login", "ada"},        {"password", "correct horse"}, {"userId", "U42"},
                               {"userName", "ada"},     {"email", "ada@example.org"},  {"firstName", "Ada"},
                               {"lastName", "Byron"},   {"storageTotal", total},       {"storageUsed", used},
                               {"entitlements", QJsonArray{QJsonObject{{"id", "E1"}, {"productLineCode", "Threnic"},
                                                                       {"name", "Threnic Pro"}, {"expires", "2030-01-01"}}}}};
        ASSERT_TRUE(TestEnv::writeFile(folder + "/users.json", QJsonDocument(QJsonObject{{"users", QJsonArray{user}}}).toJson()));
    }
    // suite.ini: the build's signing CA, the TLS CA, the validation service and more lines.
    void writeSuite(const QByteArray& more = {}, const QByteArray& secret = kClientSecret) {
        ASSERT_TRUE(TestEnv::writeFile(
            KnownFolders::commonAppData() + "/Melverin/Quillary/suite.ini",
            "[Trust]\nCABundle=" + (TestEnv::binDir() + "/../devcert/ca.cert.pem").toUtf8() + "\n[Network]\nTlsCABundle=" +
                tlsCa.certPath.toUtf8() + "\n[ThrenicWebServices]\nValidationUrl=" +
                QByteArray::fromStdString(signIn->tlsBaseUrl()) + "\nClientId=" + kClientId + "\nClientSecret=" + secret +
                "\n" + more));
    }
    void answerDialog(const QString& login, const QString& password) {
        TestEnv::writeFile(KnownFolders::userAppData() + "/Melverin/WebServices/dialog.json",
                           QJsonDocument(QJsonObject{{"login", login}, {"password", password}}).toJson());
    }
    // Answers the route with status and body instead of the server's own answer.
    void override(const QString& route, const QByteArray& status, const QByteArray& body) {
        TestEnv::writeFile(folder + "/" + route + ".status", status);
        TestEnv::writeFile(folder + "/" + route + ".body", body);
    }
    QString addIn() const { return TestEnv::binDir() + "/libThrenicWebServices.so"; }
    QString workspace() const { return TestEnv::root() + "/workspace.json"; }
    QJsonObject workspaceSection() const {
        return QJsonDocument::fromJson(TestEnv::readFile(workspace())).object().value("/ThrenicWebServices").toObject();
    }
    void writeWorkspace(const QJsonObject& section) {
        TestEnv::writeFile(workspace(), QJsonDocument(QJsonObject{{"/ThrenicWebServices", section}}).toJson());
    }
    QList<QJsonObject> received() const {
        QList<QJsonObject> lines;
        for (const QByteArray& line : TestEnv::readFile(folder + "/received.jsonl").split('\n'))
            if (!line.isEmpty()) lines.append(QJsonDocument::fromJson(line).object());
        return lines;
    }

    // Runs threnic with the add-in (or another file) and the script lines.
    HostRun host(const QStringList& script, const QString& addInFile = {}, const QStringList& more = {}, int timeoutMs = 90000) {
        const QString scriptFile = TestEnv::root() + "/script.txt", transcript = TestEnv::root() + "/transcript.jsonl";
        TestEnv::writeFile(scriptFile, script.join('\n').toUtf8() + '\n');
        QFile::remove(transcript);
        const TestEnv::ProcessResult result = TestEnv::run(
            TestEnv::binDir() + "/threnic",
            QStringList{"--addin", addInFile.isEmpty() ? addIn() : addInFile, "--script", scriptFile, "--transcript",
                        transcript, "--workspace", workspace()} + more,
            timeoutMs);
        HostRun run;
        run.exitCode = result.finished ? result.exitCode : -1;
        run.err = result.err;
        for (const QByteArray& line : TestEnv::readFile(transcript).split('\n'))
            if (!line.isEmpty()) run.events.append(QJsonDocument::fromJson(line).object());
        return run;
    }

    TestPki::Identity tlsCa, tlsServer;
    QString folder;
    std::unique_ptr<SignInServer> signIn;
};

}  // namespace hostbed
