#pragma once

#include "QuillaryService.h"
#include "servicecontrol/ServiceHost.h"

#include <QObject>

// The service under the service framework: the service "Quillary Service"
// ("Melverin Quillary service", systemd unit "MvQuillarySvc"). The
// framework's start and stop call QuillaryService::start and stop; the
// service's quit ends the event loop. Holds the QuillaryService as a member,
// so the service lives exactly as long as the wrapper (and is destroyed
// before the application object).
class QuillaryServiceWrapper : public QObject, public ServiceHost {
    Q_OBJECT
public:
    // argc must outlive the wrapper.
    QuillaryServiceWrapper(int& argc, char** argv);
    ~QuillaryServiceWrapper() override;

    QuillaryService& service() { return m_service; }

protected:
    void start() override;
    void stop() override;
    // "Quillary Service <version>": the version of the program folder's
    // update.ini, else the program file's own version.
    QString versionText() const override;

private:
    QuillaryService m_service;
};
