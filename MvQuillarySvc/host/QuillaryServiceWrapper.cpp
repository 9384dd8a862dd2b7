/*
 * Ties the QuillaryService member to the service framework: start connects the quit signal to the
 * application's event loop before it forwards, stop forwards directly, and the version text is
 * built on demand from update.ini or the program file.
 */
#include "QuillaryServiceWrapper.h"

#include "MvQuillaryUtil.h"
#include "roots/KnownFolders.h"

#include <QCoreApplication>
#include <QSettings>

QuillaryServiceWrapper::QuillaryServiceWrapper(int& argc, char** argv)
    : QObject(nullptr), ServiceHost(argc, argv, QStringLiteral("Quillary Service")) {
    setServiceDescription(QStringLiteral("Melverin Quillary service"));
    setUnitName(QStringLiteral("MvQuillarySvc"));
}

QuillaryServiceWrapper::~QuillaryServiceWrapper() = default;

void QuillaryServiceWrapper::start() {
    // The application object exists now: the service's quit ends its loop.
    connect(&m_service, &QuillaryService::quit, application(), &QCoreApplication::quit);
    m_service.start();
}

void QuillaryServiceWrapper::stop() { m_service.stop(); }

QString QuillaryServiceWrapper::versionText() const {
    // A missing file or key reads as an empty string, which selects the program file's version;
    // when that is empty too, the text ends in "(version unknown)".
    const QSettings updateIni(KnownFolders::applicationFolder() + QStringLiteral("/update.ini"), QSettings::IniFormat);
    QString version = updateIni.value(QStringLiteral("Update/version")).toString();
    if (version.isEmpty()) version = MvQuillaryUtil::GetFileVersion(QCoreApplication::applicationFilePath());
    return serviceName() + QLatin1Char(' ') + (version.isEmpty() ? QStringLiteral("(version unknown)") : version);
}
