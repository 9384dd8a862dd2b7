#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// One HTTP request of the network-operation library: its URL and headers.
struct NetworkRequest {
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    void setHeader(const QByteArray& name, const QByteArray& value) { headers.append({name, value}); }
};
