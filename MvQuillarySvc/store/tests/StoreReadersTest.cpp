#include "StoreReaders.h"

#include "IPCMessageHandler.h"
#include "PeerIdentity.h"
#include "SdsTestStore.h"

#include <gtest/gtest.h>

#include <QThread>

#include <thread>

#include <unistd.h>

namespace {

const qint64 kNobody = 65534;

QVariantMap fromPeer(QVariantMap message, qint64 uid) {
    message.insert(PeerIdentity::kPeerUidKey, uid);
    return message;
}

// Answers message on the reader's own thread, as a server's hand-off does,
// from a thread of its own: the test's thread stays free.
QVariantMap answerOn(IPCMessageHandler* reader, const QVariantMap& message) {
    QVariantMap reply;
    std::thread caller([&] {
        QMetaObject::invokeMethod(
            reader, [&] { reader->processIPCMessage(message, reply); }, Qt::BlockingQueuedConnection);
    });
    caller.join();
    return reply;
}

}  // namespace

// Which reads go to a reader thread: the reads any caller may make, of
// accounts that are not privileged; everything else stays with the main
// thread's dispatch (which refuses what the caller may not send).
TEST(StoreReaders, OtherAccountsReadsGoToReaderThreadsOfTheirOwn) {
    SdsTestStore store;
    store.open();
    StoreReaders readers(store.handler.get(), 2);
    const QVariantMap findAsset = SdsTestStore::sds("FIND", {{"_COLLECTION", "_Asset"}, {"_KEY", "1&P"}});
    struct Case {
        const char* name;
        QVariantMap message;
        qint64 uid;
        bool offloaded;
    } cases[] = {
        {"nobodysFind", findAsset, kNobody, true},
        {"nobodysList", SdsTestStore::sds("LIST"), kNobody, true},
        {"rootsFind", findAsset, 0, false},
        {"serviceAccountsFind", findAsset, static_cast<qint64>(::geteuid()), false},
        {"unknownPeer", findAsset, -1, false},
        {"nobodysFindOfEntitlements", SdsTestStore::sds("FIND", {{"_COLLECTION", "_Entitlement"}, {"_KEY", "u&P"}}),
         kNobody, false},
        {"nobodysCreate", SdsTestStore::sds("CREATE", {{"_COLLECTION", "_Asset"}, {"_KEY", "2"}, {"_VALUE", "{}"}}),
         kNobody, false},
        {"aRequestNamedFind", [&] {
             QVariantMap m = findAsset;
             m.insert("_REQUEST", "REGISTER");
             return m;
         }(), kNobody, false},
    };
    for (const Case& c : cases) {
        IPCMessageHandler* reader = readers.readerFor(fromPeer(c.message, c.uid), c.uid);
        EXPECT_EQ(reader != nullptr, c.offloaded) << c.name;
        if (reader) EXPECT_NE(reader->thread(), QThread::currentThread()) << c.name;
    }
    // One account keeps its reader; accounts past the thread count share.
    EXPECT_EQ(readers.readerFor(findAsset, kNobody), readers.readerFor(findAsset, kNobody));
    IPCMessageHandler* second = readers.readerFor(findAsset, 4000001);
    EXPECT_NE(second, readers.readerFor(findAsset, kNobody));
    IPCMessageHandler* third = readers.readerFor(findAsset, 4000002);
    EXPECT_TRUE(third == second || third == readers.readerFor(findAsset, kNobody));
    readers.shutdown();
    EXPECT_EQ(readers.readerFor(findAsset, kNobody), nullptr);
}

// A reader answers as the main thread would: the document, a LIST cut down
// to the machine-wide collections, no peer data; after shutdown an empty
// reply.
TEST(StoreReaders, AReaderAnswersAsTheDispatchWould) {
    SdsTestStore store;
    store.open();
    ASSERT_EQ(store.call(SdsTestStore::sds("CREATE", {{"_COLLECTION", "_Asset"}, {"_KEY", "1&P"}, {"_VALUE", R"({"state":14})"}}))
                  .value("_ERROR"),
              "SUCCESS");
    ASSERT_EQ(store.call(SdsTestStore::sds("CREATE", {{"_COLLECTION", "_Entitlement"}, {"_KEY", "u&P"}, {"_VALUE", "{}"}}))
                  .value("_ERROR"),
              "SUCCESS");
    StoreReaders readers(store.handler.get());
    const QVariantMap find = fromPeer(SdsTestStore::sds("FIND", {{"_COLLECTION", "_Asset"}, {"_KEY", "1&P"}}), kNobody);
    IPCMessageHandler* reader = readers.readerFor(find, kNobody);
    ASSERT_NE(reader, nullptr);
    const QVariantMap found = answerOn(reader, find);
    EXPECT_EQ(found.value("_ERROR").toString(), "SUCCESS");
    EXPECT_EQ(found.value("_DATA").toList().value(0).toMap().value("_DATA").toMap().value("state").toInt(), 14);
    EXPECT_FALSE(found.contains(PeerIdentity::kPeerUidKey));

    const QVariantMap listed = answerOn(reader, fromPeer(SdsTestStore::sds("LIST"), kNobody));
    QStringList collections;
    for (const QVariant& entry : listed.value("_DATA").toList()) collections << entry.toMap().value("_Collection").toString();
    EXPECT_EQ(collections, QStringList{"_Asset"});

    readers.shutdown();
    // The reader object stays; its thread has ended, so it is called here.
    QVariantMap after;
    reader->processIPCMessage(find, after);
    EXPECT_TRUE(after.isEmpty());
}
