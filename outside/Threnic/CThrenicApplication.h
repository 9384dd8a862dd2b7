#pragma once

#include "CThrenicCommandManager.h"
#include "CThrenicMainFrame.h"
#include "CThrenicWorkspace.h"
#include "IThrenicAddInInitializer.h"
#include "IThrenicApplicationObserver.h"

#include <QJsonObject>
#include <QString>

#include <deque>
#include <map>
#include <string>
#include <vector>

// The host application (stand-in), one a process. It owns the command
// manager, the main window and the workspace, keeps the add-ins'
// initialisers and its observers, and stands in for the dialogs a person
// would answer: every dialog, status text, restart request and credential
// prompt is written as one JSON line to the transcript, and questions and
// credential prompts take the next scripted answer (none queued: Cancel).
class CThrenicApplication {
public:
    enum TaskDialogIcon { IconNone = 0, IconInformation = 1, IconWarning = 2, IconError = 3 };
    enum TaskDialogButtons { ButtonOk = 1, ButtonCancel = 2 };
    enum TaskDialogResult { ResultOk = 1, ResultCancel = 2 };

    static CThrenicApplication* GetInstance();

    CThrenicCommandManager* GetCommandManager() { return &m_commands; }
    CThrenicMainFrame* GetMainFrame() { return &m_mainFrame; }
    CThrenicWorkspace* GetWorkspace() { return &m_workspace; }

    // Keeps initializer under id (replacing one of the same id); not owned.
    void SetAddInInitializer(const wchar_t* id, IThrenicAddInInitializer* initializer);
    IThrenicAddInInitializer* addInInitializer(const std::wstring& id) const;

    void AddObserver(IThrenicApplicationObserver* observer);
    void RemoveObserver(IThrenicApplicationObserver* observer);
    std::vector<IThrenicApplicationObserver*> observers() const { return m_observers; }

    bool IsWebServicesEnabled() const { return m_webServicesEnabled; }
    void setWebServicesEnabled(bool on) { m_webServicesEnabled = on; }
    // The host's user-interface locale, such as "en_US".
    std::wstring GetCurrentLocale() const { return m_locale; }
    void setCurrentLocale(const std::wstring& locale) { m_locale = locale; }

    // Asks the host to close and start again; the host ends its script after
    // the running command.
    void QuitAndRestart();
    bool restartRequested() const { return m_restart; }

    // The wait cursor, counted (Begin/End pairs).
    void BeginWaitCursor();
    void EndWaitCursor();
    int waitCursorDepth() const { return m_waitCursor; }

    // Task dialogs: information, with an icon, and a question with buttons
    // that gives ResultOk or ResultCancel. window is unused (none).
    static void ShowTaskDialog(void* window, const wchar_t* text, const wchar_t* caption);
    static void ShowTaskDialog(void* window, const wchar_t* text, const wchar_t* caption, TaskDialogIcon icon);
    static int ShowTaskDialog(void* window, const wchar_t* mainText, const wchar_t* content, TaskDialogIcon icon,
                              int buttons, int defaultButton);

    // The operating system's credential dialog: generic credentials, always
    // shown, nothing saved. Fills user and password (zero-terminated, cut to
    // the buffers) from the next scripted answer; false when cancelled.
    bool PromptForCredentials(const wchar_t* caption, const wchar_t* message, const wchar_t* target, wchar_t* user,
                              int userSize, wchar_t* password, int passwordSize);

    // Script side of the stand-in.
    void setTranscript(const QString& path) { m_transcript = path; }
    void record(const QJsonObject& line);
    void queueAnswer(int result) { m_answers.push_back(result); }
    void queueCredentials(const std::wstring& user, const std::wstring& password, bool cancel);

private:
    CThrenicApplication() = default;
    struct Credentials {
        std::wstring user, password;
        bool cancel = true;
    };
    CThrenicCommandManager m_commands;
    CThrenicMainFrame m_mainFrame;
    CThrenicWorkspace m_workspace;
    std::map<std::wstring, IThrenicAddInInitializer*> m_initializers;
    std::vector<IThrenicApplicationObserver*> m_observers;
    std::deque<int> m_answers;
    std::deque<Credentials> m_credentials;
    QString m_transcript;
    std::wstring m_locale = L"en_US";
    bool m_webServicesEnabled = true;
    bool m_restart = false;
    int m_waitCursor = 0;
};
