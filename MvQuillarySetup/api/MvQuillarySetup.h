#pragma once

#include "api/SetupMessageHandler.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// One setup session, the engine's only entry for its caller. The caller
// creates it with createMvQuillarySetup, moves it to a worker thread, calls
// start (prepare: command line, context, setup INI, setup log, checks,
// system components, the local copy of the setup files, the setup
// manager's initialisation and pre-install) and, after initialized(), run
// (install). start ends with initialized() or finished(code), never both;
// run always ends with finished(code). While run works the caller may pause,
// resume or cancel and read the figures and properties from its own thread.
// A session is used for one setup; it is deleted by its caller, never while
// start or run executes. The virtual operations keep this order.
class MvQuillarySetup : public QObject {
    Q_OBJECT
public:
    // A new session (not started); the handler is not owned and must outlive
    // it. Null when it cannot be made.
    static MvQuillarySetup* createMvQuillarySetup(SetupMessageHandler* handler, const QString& setupExePath,
                                                  const QString& commandLine, const QString& language);
    ~MvQuillarySetup() override = default;

signals:
    void initialized();
    void running();
    void finished(ulong result);

public slots:
    virtual void start() = 0;
    virtual void run() = 0;
    virtual void resume() = 0;
    virtual bool pause() = 0;
    virtual void cancel() = 0;
    virtual void stop() = 0;
    virtual void updateProgress(Progress& progress) = 0;

public:
    virtual void setInstallPath(const QString& path) = 0;
    virtual bool checkDiskSpace() = 0;
    virtual void getDiskCost(QList<QVariant>& drives) = 0;
    virtual void getComponents(QList<QVariant>& components, bool withUiSequence) = 0;
    virtual bool getProperty(const QString& name, QString& value) = 0;
    virtual void setProperty(const QString& name, const QString& value) = 0;
    virtual bool getComponentProperty(const QString& component, const QString& name, QString& value) = 0;
    virtual bool setComponentProperty(const QString& component, const QString& name, const QString& value) = 0;
    virtual bool isDownloading() = 0;
    virtual bool isCancelEnabled() = 0;
    virtual bool isUserCancelled() = 0;
    virtual QString getLaunchPath() = 0;
    virtual QString getLogFolder() = 0;
    virtual ulong getErrorCode() = 0;
    virtual bool getSkippedUpdateIds(QStringList& ids) = 0;
    virtual bool isUserRollback() = 0;

protected:
    MvQuillarySetup() : QObject(nullptr) {}
};
