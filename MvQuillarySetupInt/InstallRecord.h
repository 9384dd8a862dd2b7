#pragma once

#include "ProxyInfo.h"

#include <QString>
#include <QVariantMap>

// One install record of the service's "INSTALLNEXT" reply, checked before
// anything of it is used. Text members must be texts (`ID` and `SUCCESSCODE`
// may also be whole numbers), `CONFIGURABLE` a bool or 0/1, `PROXYINFO` a map
// whose `_PROXYTYPE` and `_PROXYPORT` are whole numbers and whose other
// members are texts. `ID` and `INSTALLFILE` must be present and not empty,
// `INSTALLTYPE` must be "Product" or an update type ("InstallAny", "Update";
// case ignored), and no text may be longer than kMaxTextLength.
struct InstallRecord {
    static const int kMaxTextLength = 32768;

    QString id;
    QString installType;
    bool configurable = false;
    QString installPath;
    QString contentPath;
    QString updatePath;
    QString language;  // every "_" replaced by "-"
    QString installFile;
    QString installOptions;
    QString installOptionsII;
    QString successCode;
    ProxyInfo proxyInfo;

    bool isProduct() const;

    enum class Status { Record, Empty, Malformed };
    // Record: *record filled. Empty: the reply holds no `ID` (the queue is
    // empty). Malformed: *error says what is wrong; *id is the reply's `ID`
    // when that could be read (so the failure can be reported for it).
    static Status parse(const QVariantMap& reply, InstallRecord& record, QString& id, QString& error);
};
