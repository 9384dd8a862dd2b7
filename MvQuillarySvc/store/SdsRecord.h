#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// One result of SdsManager::query: the reply's collection and one element of
// its `_DATA` list, the map {`_KEY`, `_DATA`}. key is not filled by query.
struct SdsRecord {
    QString collection;
    QString key;
    QVariant value;
};

// One operation of an UPDATE: a JSON path, an operator ("$set", "$unset",
// "$push", "$pull", any case) and the new value as text.
struct SdsUpdateOperation {
    QString jsonPath;
    QString op;
    QString value;
};

// The operations on one record, applied in order.
struct SdsDocumentUpdate {
    QString collection;
    QString key;
    QList<SdsUpdateOperation> operations;
};
