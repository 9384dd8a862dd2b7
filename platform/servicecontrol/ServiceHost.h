#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QCoreApplication;

// Runs a program as a service: in the foreground or under systemd (a unit of
// Type=notify), with the switches of the service framework that the service
// uses, read from the first argument (case ignored):
//   -i, -install    write the systemd unit file from the unit template
//   -u, -uninstall  remove the unit file
//   -e, -exec       run in the foreground (the same as no switch)
//   -v, -version    print the service name and version
// Any other first argument (or none) runs the service, as systemd starts it.
// Running: start(), "READY=1" to systemd, the event loop; SIGTERM or SIGINT
// sends "STOPPING=1", calls stop() and ends the loop; a loop that ends by
// itself (QCoreApplication::quit) calls stop() after it. stop() runs once.
// A derived class's members are destroyed before the application object,
// which the base owns, so they may rely on it until their destructors end.
class ServiceHost {
public:
    enum class Action { Run, Exec, Install, Uninstall, Version };
    static Action actionOf(const QStringList& arguments);

    // Creates the application object from argc and argv unless one exists
    // (argc must outlive the host, as QCoreApplication requires).
    ServiceHost(int& argc, char** argv, const QString& serviceName);
    virtual ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    void setServiceDescription(const QString& description) { m_description = description; }
    // The systemd unit's file name without ".service" (default: the program's file name).
    void setUnitName(const QString& unitName) { m_unitName = unitName; }
    // The unit file template; its @SERVICE_NAME@, @SERVICE_DESCRIPTION@,
    // @PROGRAM@ and @ROOT@ are filled in (default: "<program>.service.in"
    // beside the program).
    void setUnitTemplatePath(const QString& path) { m_unitTemplatePath = path; }

    QString serviceName() const { return m_name; }
    QString serviceDescription() const { return m_description; }
    QString unitName() const { return m_unitName; }
    QCoreApplication* application() const;

    // Carries out the action of the program's arguments; returns the exit
    // code: 0 on success, 1 when installing or uninstalling failed, else the
    // event loop's code.
    int exec();
    // Stops a running service: "STOPPING=1", stop(), then the loop ends.
    // Does nothing after the first call.
    void requestStop();

protected:
    // Called on the main thread before the event loop runs.
    virtual void start() = 0;
    // Called once on the main thread when the service stops.
    virtual void stop() = 0;
    // The text -v prints (default: the service name and the application version).
    virtual QString versionText() const;

private:
    int run();
    int install();
    int uninstall();

    std::unique_ptr<QCoreApplication> m_ownedApp;
    QStringList m_arguments;
    QString m_name;
    QString m_description;
    QString m_unitName;
    QString m_unitTemplatePath;
    bool m_stopCalled = false;
};
