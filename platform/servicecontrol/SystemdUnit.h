#pragma once

#include <QMap>
#include <QString>

// The systemd unit file of a service: installing writes it from a template
// under <root>/etc/systemd/system/, uninstalling removes it. Nothing else on
// the machine is changed (systemd itself is not asked to reload).
class SystemdUnit {
public:
    // <root>/etc/systemd/system/<unitName>.service
    static QString unitPath(const QString& unitName);
    static bool isInstalled(const QString& unitName);

    // The template with every "@KEY@" of values replaced by its value quoted
    // for a unit file (see quote); placeholders without a value stay as they are.
    static QString render(const QString& templateText, const QMap<QString, QString>& values);
    // text as one word of a unit file line: "%" doubled (no specifier
    // expansion), "\" and '"' escaped, control characters dropped.
    static QString quote(const QString& text);

    // Writes the rendered template to unitPath (missing folders created; the
    // file replaced atomically, mode 0644). False with error on failure.
    static bool install(const QString& unitName, const QString& templateText, const QMap<QString, QString>& values,
                        QString& error);
    // Removes the unit file. False with error when it is not there or cannot be removed.
    static bool uninstall(const QString& unitName, QString& error);
};
