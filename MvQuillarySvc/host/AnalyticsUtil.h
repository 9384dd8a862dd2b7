#pragma once

#include <QObject>

class IPCManager;
class QuillaryService;

// The service's analytics helper: it keeps the service and the IPC manager
// it was given (neither owned) for the analytics events that reach clients
// through them; it has no operations of its own.
class AnalyticsUtil : public QObject {
    Q_OBJECT
public:
    AnalyticsUtil(QuillaryService* service, IPCManager* ipcManager);

    QuillaryService* service() const { return m_service; }
    IPCManager* ipcManager() const { return m_ipcManager; }

private:
    QuillaryService* m_service;
    IPCManager* m_ipcManager;
};
