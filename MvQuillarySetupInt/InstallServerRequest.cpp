#include "InstallServerRequest.h"

#include <QMetaType>

#include <utility>

namespace {

struct Name {
    const char* text;
    InstallServerRequest::Kind kind;
};

const Name kNames[] = {
    {"START", InstallServerRequest::Kind::Start},
    {"SUBSCRIBE", InstallServerRequest::Kind::Subscribe},
    {"TEST_CRASH", InstallServerRequest::Kind::TestCrash},
    {"SETINSTALLPATH", InstallServerRequest::Kind::SetInstallPath},
    {"GETDISKCOST", InstallServerRequest::Kind::GetDiskCost},
    {"START_INSTALL", InstallServerRequest::Kind::StartInstall},
    {"PAUSE_INSTALL", InstallServerRequest::Kind::PauseInstall},
    {"RESUME_INSTALL", InstallServerRequest::Kind::ResumeInstall},
    {"CANCEL_INSTALL", InstallServerRequest::Kind::CancelInstall},
    {"GETPROPERTY", InstallServerRequest::Kind::GetProperty},
    {"SETPROPERTY", InstallServerRequest::Kind::SetProperty},
    {"GETCOMPONENTPROPERTY", InstallServerRequest::Kind::GetComponentProperty},
    {"SETCOMPONENTPROPERTY", InstallServerRequest::Kind::SetComponentProperty},
};

// Reads one text member into out; false with error set.
bool text(const QVariantMap& parameters, const char* key, bool required, bool nonEmpty, QString& out, QString& error) {
    const QString name = QLatin1String(key);
    const auto it = parameters.constFind(name);
    if (it == parameters.cend()) {
        if (!required) return true;
        error = QStringLiteral("%1 is missing").arg(name);
        return false;
    }
    if (it.value().typeId() != QMetaType::QString) {
        error = QStringLiteral("%1 must be a text").arg(name);
        return false;
    }
    const QString value = it.value().toString();
    if (value.size() > InstallServerRequest::kMaxTextLength) {
        error = QStringLiteral("%1 is longer than %2 characters").arg(name).arg(InstallServerRequest::kMaxTextLength);
        return false;
    }
    if (nonEmpty && value.isEmpty()) {
        error = QStringLiteral("%1 is empty").arg(name);
        return false;
    }
    out = value;
    return true;
}

}  // namespace

InstallServerRequest InstallServerRequest::read(const QVariantMap& message) {
    InstallServerRequest out;
    const auto request = message.constFind(QStringLiteral("_REQUEST"));
    if (request == message.cend()) return out;
    if (request.value().typeId() != QMetaType::QString) {
        out.kind = Kind::Other;
        out.error = QStringLiteral("_REQUEST must be a text");
        return out;
    }
    out.name = request.value().toString();
    out.kind = Kind::Other;
    for (const Name& n : kNames)
        if (out.name == QLatin1String(n.text)) out.kind = n.kind;
    if (out.name.size() > kMaxTextLength) {
        out.error = QStringLiteral("_REQUEST is longer than %1 characters").arg(kMaxTextLength);
        return out;
    }
    const auto params = message.constFind(QStringLiteral("_PARAMETERS"));
    QVariantMap parameters;
    if (params != message.cend()) {
        if (params.value().typeId() != QMetaType::QVariantMap) {
            // Only the requests that read members care.
            if (out.kind != Kind::Other && out.kind != Kind::Subscribe && out.kind != Kind::TestCrash &&
                out.kind != Kind::GetDiskCost && out.kind != Kind::StartInstall && out.kind != Kind::PauseInstall &&
                out.kind != Kind::ResumeInstall && out.kind != Kind::CancelInstall)
                out.error = QStringLiteral("_PARAMETERS must be a map");
            return out;
        }
        out.hasParameters = true;
        parameters = params.value().toMap();
    }
    QString& e = out.error;
    switch (out.kind) {
    case Kind::Start:
        if (out.hasParameters)
            (void)(text(parameters, "SETUPEXEPATH", false, false, out.setupExePath, e) &&
                   text(parameters, "COMMANDLINE", false, false, out.commandLine, e));
        break;
    case Kind::SetInstallPath:
        if (!out.hasParameters) e = QStringLiteral("_PARAMETERS is missing");
        else text(parameters, "_INSTALLPATH", true, true, out.installPath, e);
        break;
    case Kind::GetProperty:
    case Kind::SetProperty:
    case Kind::GetComponentProperty:
    case Kind::SetComponentProperty: {
        if (!out.hasParameters) {
            e = QStringLiteral("_PARAMETERS is missing");
            break;
        }
        const bool component = out.kind == Kind::GetComponentProperty || out.kind == Kind::SetComponentProperty;
        const bool setter = out.kind == Kind::SetProperty || out.kind == Kind::SetComponentProperty;
        if (component && !text(parameters, "_COMPONENT", true, true, out.component, e)) break;
        if (!text(parameters, "_PROPERTY", true, true, out.property, e)) break;
        if (setter) text(parameters, "_VALUE", true, false, out.value, e);
        break;
    }
    default:
        break;
    }
    return out;
}

bool InstallServerRequest::needsSession() const {
    return kind != Kind::None && kind != Kind::Start && kind != Kind::Subscribe && kind != Kind::TestCrash;
}
