// Who may use "SDS-V1" through the service's dispatch: a table of caller x
// command x collection against the running service object and its real store.
#include "QuillaryService.h"

#include "CommandLine.h"
#include "PeerIdentity.h"
#include "SdsHandler.h"
#include "SdsManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

namespace {

const qint64 kNobody = 65534;

class SdsAccessRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        CommandLine::instance()->setCommandline({QStringLiteral("MvQuillarySvc")});
        service = std::make_unique<QuillaryService>();
        service->start();
        ASSERT_NE(service->sdsManager(), nullptr);
        for (const QString& collection : {"_Asset", "_ProdInfo", "_Entitlement", "_Tags", "Other"})
            ASSERT_TRUE(service->sdsManager()->create(collection, "k", R"({"v":1})"));
    }
    // The reply to command on collection, as sent by uid (none: by the service itself).
    QVariantMap send(const QString& command, const QString& collection, qint64 uid) {
        QVariantMap message{{"_PROTOCOL", "SDS-V1"}, {"_COMMAND", command}, {"_COLLECTION", collection}, {"_KEY", "k"}};
        if (command == "CREATE") message.insert({{"_KEY", "new"}, {"_VALUE", "{}"}});
        if (command == "UPDATE")
            message.insert("_UPDATE", QVariantList{QVariantMap{
                                          {"_COLLECTION", collection},
                                          {"_KEY", "k"},
                                          {"_UPDATE", QVariantList{QVariantMap{{"_JSONPATH", "v"}, {"_OPERATOR", "$set"}, {"_NEWVALUE", 2}}}}}});
        if (uid >= 0) {
            message.insert(PeerIdentity::kPeerUidKey, uid);
            message.insert(PeerIdentity::kPeerPidKey, 4242);
        }
        QVariantMap result;
        service->processIPCMessage(message, result);
        return result;
    }

    std::unique_ptr<QuillaryService> service;
};

}  // namespace

TEST_F(SdsAccessRuleTest, CallerCommandCollectionTable) {
    const QStringList commands{"CREATE", "FIND", "UPDATE", "DELETE", "LIST", "VERSION"};
    const QStringList collections{"_Asset", "_ProdInfo", "_asset", "_Entitlement", "_Tags", "_SDSINFO", "Other"};
    struct Caller {
        const char* name;
        qint64 uid;
        bool privileged;
    } callers[] = {{"root", 0, true}, {"service account", qint64(geteuid()), true}, {"service itself", -1, true},
                   {"nobody", kNobody, false}};
    for (const Caller& caller : callers) {
        for (const QString& command : commands) {
            for (const QString& collection : collections) {
                const bool machineWide = collection.compare("_Asset", Qt::CaseInsensitive) == 0 || collection == "_ProdInfo";
                const bool reads = command == "LIST" || command == "VERSION" || (command == "FIND" && machineWide);
                const bool admitted = caller.privileged || reads;
                const QVariantMap reply = send(command, collection, caller.uid);
                const std::string where = std::string(caller.name) + " " + command.toStdString() + " " +
                                          collection.toStdString();
                if (admitted) {
                    EXPECT_FALSE(reply.contains("ErrorCode")) << where;
                    EXPECT_FALSE(reply.value("_SDSGUID").toString().isEmpty()) << where;
                } else {
                    EXPECT_EQ(reply.value("ErrorCode").toInt(), QuillaryService::kNotPermittedCode) << where;
                    EXPECT_EQ(reply.value("_ERROR").toString(), "ACCESS-DENIED") << where;
                }
            }
        }
    }
    // What a refused caller tries does not happen.
    send("CREATE", "Fresh", kNobody);
    EXPECT_FALSE(service->sdsManager()->find("Fresh", "new"));
    send("CREATE", "Fresh", 0);
    EXPECT_TRUE(service->sdsManager()->find("Fresh", "new"));
}

TEST_F(SdsAccessRuleTest, AnyCallerReadsOnlyTheMachineWideCollections) {
    const QVariantMap found = send("FIND", "_asset", kNobody);
    EXPECT_EQ(found.value("_ERROR").toString(), "CANNOT-FOUND") << "a key is case-sensitive";
    QVariantMap query = send("FIND", "_Asset", kNobody);
    EXPECT_EQ(query.value("_ERROR").toString(), "SUCCESS");
    EXPECT_EQ(query.value("_DATA").toList().size(), 1);

    // LIST shows any caller the records of `_Asset` and `_ProdInfo` only.
    QVariantList entries;
    for (const QVariant& entry : send("LIST", "", kNobody).value("_DATA").toList()) entries << entry;
    EXPECT_EQ(entries, (QVariantList{QVariantMap{{"_Collection", "_Asset"}, {"_Key", "k"}},
                                     QVariantMap{{"_Collection", "_ProdInfo"}, {"_Key", "k"}}}));
    EXPECT_EQ(send("LIST", "", 0).value("_DATA").toList().size(), 6);
    EXPECT_EQ(send("VERSION", "", kNobody).value("_DATA").toString(), "1.0");
}

TEST_F(SdsAccessRuleTest, AReadNeverCarriesAnotherHandlersNameThrough) {
    for (const char* name : {"SETTINGCHANGE", "SDS-V1", "NOSUCHNAME"}) {
        QVariantMap message{{"_PROTOCOL", "SDS-V1"}, {"_COMMAND", "LIST"}, {"_NOTIFICATION", name},
                            {PeerIdentity::kPeerUidKey, kNobody}, {PeerIdentity::kPeerPidKey, 4242}};
        QVariantMap result;
        service->processIPCMessage(message, result);
        EXPECT_EQ(result.value("ErrorCode").toInt(), QuillaryService::kNotPermittedCode) << name;
        EXPECT_FALSE(result.contains("_DATA")) << name;
    }
}
