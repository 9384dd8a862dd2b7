#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// Members of an update-service reply, taken only with the type the service
// gives them: a member of another type reads as absent, so a reply with
// mistyped members is read as one without them.
namespace ReplyMembers {

QVariantMap mapAt(const QVariantMap& map, const QString& key);
QVariantList listAt(const QVariantMap& map, const QString& key);
// A value that is neither a map, a list nor null.
bool isText(const QVariant& value);
// The member as text when it is text; empty otherwise.
QString textAt(const QVariantMap& map, const QString& key);
// The text elements of list, others left out.
QStringList texts(const QVariantList& list);
// The text elements of list, each through normalizeZel.
QStringList normalizedIds(const QVariantList& list);

}  // namespace ReplyMembers
