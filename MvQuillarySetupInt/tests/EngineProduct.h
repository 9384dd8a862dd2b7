#pragma once

// An engine product for the install program's tests: the setup road's
// wixl-built packages under a setup INI that enables the setup engine,
// packed into a signed archive, and the environment the engine needs
// (services file, no logind, the system drive).

#include "InstSvcSettings.h"
#include "LaunchAsUserSupport.h"
#include "PrivateLogind.h"
#include "SessionRoad.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstdlib>

namespace EngineProduct {

// Builds the archive; its path, empty with *error on a failure. appExtra:
// more lines of the product's own section of the setup INI.
inline QString build(QString* error, const QString& appExtra = QString()) {
    if (!LaunchAsUserSupport::trustDevCertificate()) {
        *error = QStringLiteral("the test certificate cannot be trusted");
        return QString();
    }
    {
        QSettings settings(InstSvcSettings::userFile(), QSettings::IniFormat);
        settings.setValue("LoggingLevel", 0);
    }
    const QString services = TestEnv::root() + "/road-services.json";
    TestEnv::writeFile(services, R"({"wuauserv": {"state": 4, "dependents": ["bits"]}, "bits": {"state": 4}})");
    ::setenv("QUILLARY_SERVICES_FILE", QFile::encodeName(services).constData(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", PrivateLogind::deadAddress().constData(), 1);
    QDir().mkpath(KnownFolders::systemDrive());
    QDir().mkpath(TestEnv::root() + "/logs");
    const QString media = TestEnv::root() + "/media";
    if (!SessionRoad::build(media, SessionRoad::setupIni("II_ENABLED=YES", "APP", QString(), appExtra), error))
        return QString();
    QFile::rename(media + "/setup.exe", media + "/Setup.exe");
    QFile::rename(media + "/setup.ini", media + "/Setup.ini");
    const QString archive = TestEnv::root() + "/packages/Road_Setup.tar";
    QDir().mkpath(TestEnv::root() + "/packages");
    if (TestEnv::run("tar", {"-cf", archive, "-C", media, "."}).exitCode != 0 || !LaunchAsUserSupport::signAsVendor(archive)) {
        *error = QStringLiteral("the archive cannot be made");
        return QString();
    }
    return archive;
}

// The record the service hands out for the archive.
inline QVariantMap record(const QString& archive) {
    return {{"_REQUEST", "INSTALLNEXT"}, {"ID", "ROAD"}, {"INSTALLFILE", archive}, {"INSTALLTYPE", "Product"},
            {"OPTIONS", "/I Setup.ini"}, {"LANGUAGE", "en_US"}};
}

// Takes the road's products off the machine again.
inline void uninstall() {
    for (const char* code : {"{0B0AD001-0000-4000-8000-000000000001}", "{0B0AD002-0000-4000-8000-000000000001}",
                             "{0B0AD003-0000-4000-8000-000000000001}"})
        TestEnv::run(TestEnv::binDir() + "/quillary-msiexec", {"/x", code, "/qn"});
}

}  // namespace EngineProduct
