#pragma once

#include <QString>
#include <QVariantMap>

// One request a client sends to the install servers, read from its JSON
// map: the request name (`_REQUEST`) and the members of `_PARAMETERS` the
// request uses. Every member used must be a text of at most kMaxTextLength
// characters; `_PARAMETERS`, when present, must be a map. read() never
// fails on a request it does not know (Kind::Other): such requests carry
// no members it checks.
class InstallServerRequest {
public:
    enum class Kind {
        None,  // no `_REQUEST`
        Start,
        Subscribe,
        TestCrash,
        SetInstallPath,
        GetDiskCost,
        StartInstall,
        PauseInstall,
        ResumeInstall,
        CancelInstall,
        GetProperty,
        SetProperty,
        GetComponentProperty,
        SetComponentProperty,
        Other
    };
    // The longest text a member may hold (a Windows path or property value).
    static constexpr int kMaxTextLength = 32767;
    // `_ERRORCODE` of a request whose members cannot be used.
    static constexpr int kBadParameter = 87;

    Kind kind = Kind::None;
    QString name;
    bool hasParameters = false;  // `_PARAMETERS` was given (a map)
    // The members read (empty when absent and not required).
    QString setupExePath;  // SETUPEXEPATH (START, optional)
    QString commandLine;   // COMMANDLINE (START, optional)
    QString installPath;   // _INSTALLPATH (SETINSTALLPATH, required, not empty)
    QString property;      // _PROPERTY (the property requests, required, not empty)
    QString component;     // _COMPONENT (component requests, required, not empty)
    QString value;         // _VALUE (SETPROPERTY, SETCOMPONENTPROPERTY, required)
    // Empty for a usable request, else why it cannot be used (one line,
    // naming the member, never its value).
    QString error;

    // Reads message; check error before acting on the members.
    static InstallServerRequest read(const QVariantMap& message);
    // True for the requests that need an initialised setup session.
    bool needsSession() const;
};
