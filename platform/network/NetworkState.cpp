/*
 * Decides whether the machine is connected by joining two views of the kernel's state: the
 * interfaces from getifaddrs and the default routes from the /proc/net tables. The interface name
 * links the two. The route parser and the two-argument isConnected work on passed data alone, so
 * they can be run on fixed texts. Nothing is kept between calls, and a source that cannot be read
 * yields an empty list, which ends as not connected.
 */
#include "network/NetworkState.h"

#include <QFile>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace {

const unsigned kRouteUp = 0x0001;      // RTF_UP
const unsigned kRouteReject = 0x0200;  // RTF_REJECT

QByteArray readProcFile(const char* path) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool hasUsableAddress(const sockaddr* address) {
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        const in_addr a = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        return (ntohl(a.s_addr) >> 24) != 127;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        return !IN6_IS_ADDR_LOOPBACK(&a) && !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_UNSPECIFIED(&a);
    }
    return false;
}

void addOnce(QStringList& list, const QString& name) {
    if (!name.isEmpty() && name != QLatin1String("lo") && !list.contains(name)) list << name;
}

}  // namespace

QList<NetworkState::Interface> NetworkState::interfaces() {
    QList<Interface> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    // getifaddrs gives an entry for each address, so one interface can come up several times; its
    // entries are merged by OR, and one usable address is enough.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        auto it = std::find_if(found.begin(), found.end(), [&](const Interface& i) { return i.name == name; });
        if (it == found.end()) {
            Interface added;
            added.name = name;
            found.append(added);
            // append may move the list's storage, so the iterator is taken afresh.
            it = found.end() - 1;
        }
        it->up = it->up || ((entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING));
        it->loopback = it->loopback || (entry->ifa_flags & IFF_LOOPBACK);
        it->hasAddress = it->hasAddress || hasUsableAddress(entry->ifa_addr);
    }
    freeifaddrs(list);
    return found;
}

QStringList NetworkState::defaultRouteInterfaces(const QByteArray& ipv4Routes, const QByteArray& ipv6Routes) {
    QStringList names;
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...: hexadecimal fields.
    const QList<QByteArray> ipv4 = ipv4Routes.split('\n');
    for (qsizetype i = 1; i < ipv4.size(); ++i) {
        const QList<QByteArray> f = ipv4.at(i).simplified().split(' ');
        // simplified() turns runs of tabs and blanks into one space, so the field indexes hold;
        // Mask is index 7, hence eight fields. The empty piece after the last newline drops out
        // here.
        if (f.size() < 8) continue;
        bool ok = false, okDest = false, okMask = false;
        const unsigned flags = f.at(3).toUInt(&ok, 16);
        const unsigned destination = f.at(1).toUInt(&okDest, 16);
        const unsigned mask = f.at(7).toUInt(&okMask, 16);
        // toUInt returns 0 for text it cannot read, so without the ok flags a destination of "zz"
        // would pass as 0.
        if (ok && okDest && okMask && destination == 0 && mask == 0 && (flags & kRouteUp) && !(flags & kRouteReject))
            addOnce(names, QString::fromLatin1(f.at(0)));
    }
    // destination prefix-length source prefix-length next-hop metric refcnt use flags iface
    for (const QByteArray& line : ipv6Routes.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 10 || f.at(0).size() != 32) continue;
        bool ok = false, okLength = false;
        const unsigned flags = f.at(8).toUInt(&ok, 16);
        const unsigned length = f.at(1).toUInt(&okLength, 16);
        // Flags 00000003 have the up bit and pass; 00200200 has the reject bit, and lacks the up
        // bit, and is dropped.
        if (ok && okLength && length == 0 && f.at(0) == QByteArray(32, '0') && (flags & kRouteUp) && !(flags & kRouteReject))
            addOnce(names, QString::fromLatin1(f.at(9)));
    }
    return names;
}

bool NetworkState::isConnected(const QList<Interface>& interfaces, const QStringList& routeInterfaces) {
    // One interface has to meet all the conditions: a route on eth0 and an address only on wlan0
    // do not add up to a connection.
    for (const Interface& i : interfaces) {
        if (i.up && !i.loopback && i.hasAddress && routeInterfaces.contains(i.name)) return true;
    }
    return false;
}

bool NetworkState::isConnected() {
    return isConnected(interfaces(),
                       defaultRouteInterfaces(readProcFile("/proc/net/route"), readProcFile("/proc/net/ipv6_route")));
}
