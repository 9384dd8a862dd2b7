/*
 * Runs the route parser and the connection decision on fixed route tables and made-up interfaces,
 * so the results do not depend on the machine. Each case feeds the parsed routes into isConnected,
 * as the live call does. One further test uses the machine's real interfaces.
 */
#include "network/NetworkState.h"

#include <gtest/gtest.h>

namespace {

// Has to stay above the tables built from it: these constants are initialised in order of
// definition.
const QByteArray kIpv4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// The first row is a default route (destination and mask 0, flags 0003 with the up bit). The
// second is up too, but its mask 00FFFFFF makes it a route to one network.
const QByteArray kIpv4Default = kIpv4Header +
    "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
    "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
const QByteArray kIpv4LocalOnly = kIpv4Header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
// Only the second row counts: the first has a prefix length of hexadecimal 40, which is 64, and
// the third is a reject route on lo.
const QByteArray kIpv6Default =
    "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 00000100 00000001 00000000 00000001     wlan0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000003     wlan0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
// Only the kernel's reject route for unreachable IPv6 destinations.
const QByteArray kIpv6RejectOnly =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

NetworkState::Interface iface(const char* name, bool up, bool loopback, bool address) {
    NetworkState::Interface i;
    i.name = QString::fromLatin1(name);
    i.up = up;
    i.loopback = loopback;
    i.hasAddress = address;
    return i;
}

struct StateCase {
    const char* name;
    QByteArray ipv4;
    QByteArray ipv6;
    QList<NetworkState::Interface> interfaces;
    QStringList routeInterfaces;
    bool connected;
};
// GoogleTest finds this overload by the argument's namespace and prints the case's name in place
// of the struct's bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class NetworkStateCases : public ::testing::TestWithParam<StateCase> {};

}  // namespace

// The route list is checked by itself first, so a failure shows whether the parser or the decision
// went wrong.
TEST_P(NetworkStateCases, NeedsAnUpInterfaceWithAnAddressAndARouteOut) {
    const StateCase& c = GetParam();
    const QStringList routes = NetworkState::defaultRouteInterfaces(c.ipv4, c.ipv6);
    EXPECT_EQ(routes, c.routeInterfaces);
    EXPECT_EQ(NetworkState::isConnected(c.interfaces, routes), c.connected);
}

// Each false case breaks one link: no default route, interface down, no address, or unreadable
// text. In GarbageLines the first row has the full eight fields and fails only on "zz", while
// "short" fails on the field count.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkStateCases,
    ::testing::Values(
        StateCase{"Ipv4DefaultRoute", kIpv4Default, "", {iface("lo", true, true, true), iface("eth0", true, false, true)}, {"eth0"}, true},
        StateCase{"Ipv6DefaultRoute", kIpv4Header, kIpv6Default, {iface("wlan0", true, false, true)}, {"wlan0"}, true},
        StateCase{"OnlyALocalNetwork", kIpv4LocalOnly, kIpv6RejectOnly, {iface("eth0", true, false, true)}, {}, false},
        StateCase{"RouteOnADownInterface", kIpv4Default, "", {iface("eth0", false, false, true)}, {"eth0"}, false},
        StateCase{"RouteOnAnInterfaceWithoutAddress", kIpv4Default, "", {iface("eth0", true, false, false)}, {"eth0"}, false},
        StateCase{"LoopbackOnly", kIpv4Header, kIpv6RejectOnly, {iface("lo", true, true, true)}, {}, false},
        StateCase{"NothingReadable", "", "", {iface("eth0", true, false, true)}, {}, false},
        StateCase{"GarbageLines", kIpv4Header + "eth0 zz 0 0003 0 0 0 00000000\nshort\n", "x y z\n",
                  {iface("eth0", true, false, true)}, {}, false}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST(NetworkStateTest, TheMachinesLoopbackIsNeverEnough) {
    // The interface's own name is passed as its route, which takes the route condition out of
    // play: a loopback has to be refused even then.
    for (const NetworkState::Interface& i : NetworkState::interfaces()) {
        if (i.loopback) EXPECT_FALSE(NetworkState::isConnected({i}, {i.name})) << i.name.toStdString();
    }
}
