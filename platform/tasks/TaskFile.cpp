#include "tasks/TaskFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

bool fail(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

bool hasControl(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

// An optional text member; false (with error) when present but not a text
// or longer than the bound.
bool readText(const QJsonObject& object, const char* key, QString& out, QString* error) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) return true;
    if (!value.isString()) return fail(error, QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    const QString text = value.toString();
    if (text.size() > TaskFile::kMaxText)
        return fail(error, QStringLiteral("\"%1\" is longer than %2 characters").arg(QLatin1String(key)).arg(TaskFile::kMaxText));
    out = text;
    return true;
}

bool readBool(const QJsonObject& object, const char* key, bool& out, QString* error) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) return true;
    if (!value.isBool()) return fail(error, QStringLiteral("\"%1\" is not true or false").arg(QLatin1String(key)));
    out = value.toBool();
    return true;
}

}  // namespace

bool TaskFile::parse(const QByteArray& bytes, ScheduledTask& task, QString* error) {
    if (bytes.size() > kMaxBytes) return fail(error, QStringLiteral("larger than %1 bytes").arg(kMaxBytes));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(error, QStringLiteral("not JSON: %1 at %2").arg(parseError.errorString()).arg(parseError.offset));
    if (!document.isObject()) return fail(error, QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    ScheduledTask read;
    if (!object.value(QLatin1String("command")).isString()) return fail(error, QStringLiteral("no \"command\" text"));
    if (!readText(object, "command", read.command, error)) return false;
    if (read.command.isEmpty()) return fail(error, QStringLiteral("\"command\" is empty"));
    if (hasControl(read.command)) return fail(error, QStringLiteral("\"command\" holds a control character"));
    if (!readText(object, "workingFolder", read.workingFolder, error) || !readText(object, "schedule", read.schedule, error) ||
        !readText(object, "author", read.author, error) || !readText(object, "description", read.description, error) ||
        !readBool(object, "enabled", read.enabled, error) || !readBool(object, "hidden", read.hidden, error))
        return false;
    const QJsonValue arguments = object.value(QLatin1String("arguments"));
    if (!arguments.isUndefined()) {
        if (!arguments.isArray()) return fail(error, QStringLiteral("\"arguments\" is not a list"));
        const QJsonArray list = arguments.toArray();
        if (list.size() > kMaxArguments) return fail(error, QStringLiteral("more than %1 arguments").arg(kMaxArguments));
        for (const QJsonValue& item : list) {
            if (!item.isString()) return fail(error, QStringLiteral("an argument is not a text"));
            if (item.toString().size() > kMaxText)
                return fail(error, QStringLiteral("an argument is longer than %1 characters").arg(kMaxText));
            read.arguments << item.toString();
        }
    }
    task = read;
    return true;
}

QByteArray TaskFile::serialize(const ScheduledTask& task) {
    QJsonObject object;
    object.insert(QStringLiteral("command"), task.command);
    object.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(task.arguments));
    object.insert(QStringLiteral("workingFolder"), task.workingFolder);
    object.insert(QStringLiteral("schedule"), task.schedule);
    object.insert(QStringLiteral("author"), task.author);
    object.insert(QStringLiteral("description"), task.description);
    object.insert(QStringLiteral("enabled"), task.enabled);
    object.insert(QStringLiteral("hidden"), task.hidden);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
