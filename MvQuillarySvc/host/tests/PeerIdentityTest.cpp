/*
 * Checks how PeerIdentity reads the sender's uid and pid from a message and decides which user ids
 * that sender may act for. The messages are built by hand, so no socket is involved. The decision
 * is tested from a table, and a final test repeats it with two real accounts. The account running
 * the tests counts as privileged, so some expected values depend on geteuid().
 */
#include "PeerIdentity.h"

#include "users/UserInfo.h"

#include "CaseTwinAccount.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const uid_t kNobody = 65534;

QVariantMap fromPeer(qint64 uid, qint64 pid = 4242) {
    return {{PeerIdentity::kPeerUidKey, uid}, {PeerIdentity::kPeerPidKey, pid}};
}

// Composes the id from UserInfo instead of calling userIdOfUid, so that PeerIdentity is not
// checked against its own result.
QString userOf(uid_t uid) { return UserInfo::domainName() + QLatin1Char('-') + UserInfo::userNameOf(uid); }

// The two results are separate: an ordinary user may act for itself without being privileged.
struct ActCase {
    const char* name;
    QVariantMap message;
    QString userId;
    bool mayAct;
    bool privileged;
};
void PrintTo(const ActCase& c, std::ostream* os) { *os << c.name; }

class PeerIdentityActTest : public ::testing::TestWithParam<ActCase> {};

}  // namespace

TEST(PeerIdentityTest, ReadsThePeerDataTheServerRecorded) {
    // Starts at 1, which no read below expects, so the 0 and the 77 prove that the outputs were
    // written.
    uid_t uid = 1;
    pid_t pid = 1;
    EXPECT_TRUE(PeerIdentity::uidOf(fromPeer(0), uid));
    EXPECT_EQ(uid, 0u);
    EXPECT_TRUE(PeerIdentity::pidOf(fromPeer(1000, 77), pid));
    EXPECT_EQ(pid, 77);
    EXPECT_FALSE(PeerIdentity::uidOf(QVariantMap(), uid));
    EXPECT_FALSE(PeerIdentity::pidOf(QVariantMap(), pid));
    // Text in place of a number, a negative uid and a pid of 0 are all reported as unreadable.
    EXPECT_FALSE(PeerIdentity::uidOf({{PeerIdentity::kPeerUidKey, QStringLiteral("root")}}, uid));
    EXPECT_FALSE(PeerIdentity::uidOf({{PeerIdentity::kPeerUidKey, -1}}, uid));
    EXPECT_FALSE(PeerIdentity::pidOf({{PeerIdentity::kPeerPidKey, 0}}, pid));
    EXPECT_EQ(PeerIdentity::kPeerUidKey, QStringLiteral("_PEERUID"));
    EXPECT_EQ(PeerIdentity::kPeerPidKey, QStringLiteral("_PEERPID"));
}

TEST(PeerIdentityTest, UserIdIsDomainDashLoginName) {
    EXPECT_EQ(PeerIdentity::userIdOfUid(0), UserInfo::domainName() + QStringLiteral("-root"));
    EXPECT_TRUE(PeerIdentity::userIdOfUid(4000000000u).isEmpty());  // no such account
}

TEST_P(PeerIdentityActTest, ChecksClaimedUserAgainstThePeer) {
    EXPECT_EQ(PeerIdentity::mayActFor(GetParam().message, GetParam().userId), GetParam().mayAct);
    EXPECT_EQ(PeerIdentity::isPrivileged(GetParam().message), GetParam().privileged);
}

// A message with no peer data counts as built by the service and is privileged, but an unreadable
// uid, or a pid without a uid, is refused. The domain matches in any case, the login name only
// exactly. Comparing kNobody with geteuid() keeps the rows right when the tests run as that
// account.
INSTANTIATE_TEST_SUITE_P(
    Peers, PeerIdentityActTest,
    ::testing::Values(
        ActCase{"rootForAnyone", fromPeer(0), QStringLiteral("CORP-jdoe"), true, true},
        ActCase{"userForItself", fromPeer(kNobody), userOf(kNobody), true, kNobody == geteuid()},
        ActCase{"userForItselfDomainInOtherCase", fromPeer(kNobody),
                UserInfo::domainName().toUpper() + "-" + UserInfo::userNameOf(kNobody), true, kNobody == geteuid()},
        ActCase{"userForItsNameInOtherCase", fromPeer(kNobody), userOf(kNobody).toUpper(), false, kNobody == geteuid()},
        ActCase{"userForRoot", fromPeer(kNobody), userOf(0), false, kNobody == geteuid()},
        ActCase{"userForBareLoginName", fromPeer(kNobody), UserInfo::userNameOf(kNobody), false, kNobody == geteuid()},
        ActCase{"unknownAccount", fromPeer(4000000000LL), QStringLiteral("-"), false, false},
        ActCase{"serviceAccount", fromPeer(geteuid()), userOf(geteuid()), true, true},
        ActCase{"builtByTheService", QVariantMap(), QStringLiteral("CORP-jdoe"), true, true},
        ActCase{"unreadablePeerData", {{PeerIdentity::kPeerUidKey, QStringLiteral("x")}}, userOf(0), false, false},
        ActCase{"pidWithoutUid", {{PeerIdentity::kPeerPidKey, 5}}, userOf(0), false, false}),
    [](const ::testing::TestParamInfo<ActCase>& info) { return std::string(info.param.name); });

// Two real accounts whose names differ only in case are two accounts: each
// may act only for itself.
TEST(PeerIdentityTest, AccountsWhoseNamesDifferOnlyInCaseAreDistinct) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a test account";
    const CaseTwinAccount twin;
    if (!twin.made()) GTEST_SKIP() << "could not make an account whose name differs from nobody only in case";
    const QString nobodyId = PeerIdentity::userIdOfUid(kNobody);
    const QString twinId = PeerIdentity::userIdOfUid(twin.uid());
    // The two ids must be equal when case is ignored and still differ; otherwise the refusals
    // below would prove nothing about case.
    ASSERT_EQ(nobodyId.compare(twinId, Qt::CaseInsensitive), 0);
    ASSERT_NE(nobodyId, twinId);
    EXPECT_FALSE(PeerIdentity::mayActFor(fromPeer(kNobody), twinId));
    EXPECT_FALSE(PeerIdentity::mayActFor(fromPeer(twin.uid()), nobodyId));
    EXPECT_TRUE(PeerIdentity::mayActFor(fromPeer(kNobody), nobodyId));
    EXPECT_TRUE(PeerIdentity::mayActFor(fromPeer(twin.uid()), twinId));
}
