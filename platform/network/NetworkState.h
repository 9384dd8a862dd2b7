#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Whether this machine is on a network, answered from its own state without
// sending anything: an interface that is up, holds an address other than a
// loopback (or IPv6 link-local) one, and carries a default route.
class NetworkState {
public:
    struct Interface {
        QString name;
        bool up = false;          // IFF_UP and IFF_RUNNING
        bool loopback = false;    // IFF_LOOPBACK
        bool hasAddress = false;  // an IPv4 address, or an IPv6 address that is not link-local, not loopback
    };

    // The machine's interfaces (getifaddrs), each once, in the order first seen.
    static QList<Interface> interfaces();
    // The interfaces that carry a usable default route, from the texts of
    // /proc/net/route (destination and mask 0, flag RTF_UP) and
    // /proc/net/ipv6_route (destination ::/0, RTF_UP, not RTF_REJECT); the
    // loopback interface "lo" never counts.
    static QStringList defaultRouteInterfaces(const QByteArray& ipv4Routes, const QByteArray& ipv6Routes);
    // True when an interface of routeInterfaces is up, not loopback, and has an address.
    static bool isConnected(const QList<Interface>& interfaces, const QStringList& routeInterfaces);
    // isConnected for the machine now.
    static bool isConnected();
};
