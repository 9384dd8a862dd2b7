/*
 * Plays the host application without showing any window: dialogs, questions and credential prompts
 * become JSON lines on standard output and, if set, in a transcript file. Answers come from queues
 * filled beforehand and are used up in order, one per prompt. The static dialog methods reach the
 * same queues and transcript through the single instance that GetInstance returns. Add-in
 * initializers and observers are kept in simple registries.
 */
#include "CThrenicApplication.h"

#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace {
QString text(const wchar_t* value) { return value ? QString::fromWCharArray(value) : QString(); }

// Copies what fits and always ends it with a terminator: "abcdef" into a buffer of 4 gives "abc".
// A null buffer or a size below 1 is left alone, which also keeps size - 1 from going negative.
void copyCut(const std::wstring& value, wchar_t* buffer, int size) {
    if (!buffer || size <= 0) return;
    const size_t count = std::min(value.size(), static_cast<size_t>(size - 1));
    std::wmemcpy(buffer, value.data(), count);
    buffer[count] = L'\0';
}
}  // namespace

CThrenicApplication* CThrenicApplication::GetInstance() {
    static CThrenicApplication application;
    return &application;
}

void CThrenicApplication::SetAddInInitializer(const wchar_t* id, IThrenicAddInInitializer* initializer) {
    // A later call with the same id replaces the earlier initializer; a null id is ignored.
    if (id) m_initializers[id] = initializer;
}

IThrenicAddInInitializer* CThrenicApplication::addInInitializer(const std::wstring& id) const {
    const auto it = m_initializers.find(id);
    return it == m_initializers.end() ? nullptr : it->second;
}

void CThrenicApplication::AddObserver(IThrenicApplicationObserver* observer) {
    // Registering an observer twice has no effect, so it stays in the list once.
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CThrenicApplication::RemoveObserver(IThrenicApplicationObserver* observer) {
    // An observer that is not registered changes nothing.
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

// Just notes the wish to restart and records it; the process is not ended here.
void CThrenicApplication::QuitAndRestart() {
    m_restart = true;
    record({{"event", "quitAndRestart"}});
}

void CThrenicApplication::BeginWaitCursor() { ++m_waitCursor; }

void CThrenicApplication::EndWaitCursor() {
    // A surplus call is ignored, so the count stays at 0 and the next BeginWaitCursor still counts
    // as 1.
    if (m_waitCursor > 0) --m_waitCursor;
}

void CThrenicApplication::record(const QJsonObject& line) {
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // Flushed line by line so that a program reading the output through a pipe sees each event at
    // once.
    std::fflush(stdout);
    if (m_transcript.isEmpty()) return;
    QFile file(m_transcript);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write(bytes);
}

void CThrenicApplication::ShowTaskDialog(void*, const wchar_t* text_, const wchar_t* caption) {
    GetInstance()->record({{"event", "dialog"}, {"icon", "none"}, {"caption", text(caption)}, {"text", text(text_)}});
}

void CThrenicApplication::ShowTaskDialog(void*, const wchar_t* text_, const wchar_t* caption, TaskDialogIcon icon) {
    static const char* const names[] = {"none", "information", "warning", "error"};
    GetInstance()->record({{"event", "dialog"},
                           {"icon", names[icon >= IconNone && icon <= IconError ? icon : 0]},
                           {"caption", text(caption)},
                           {"text", text(text_)}});
}

int CThrenicApplication::ShowTaskDialog(void*, const wchar_t* mainText, const wchar_t* content, TaskDialogIcon icon,
                                        int buttons, int defaultButton) {
    CThrenicApplication* self = GetInstance();
    // With no queued answer the question counts as cancelled, whatever defaultButton says.
    int answer = ResultCancel;
    if (!self->m_answers.empty()) {
        answer = self->m_answers.front();
        self->m_answers.pop_front();
    }
    // Ok cannot be the answer to a question that offers no Ok button. The queued entry is used up
    // all the same.
    if (answer == ResultOk && !(buttons & ButtonOk)) answer = ResultCancel;
    self->record({{"event", "question"},
                  {"icon", icon == IconInformation ? "information" : "other"},
                  {"main", text(mainText)},
                  {"content", text(content)},
                  {"buttons", buttons},
                  {"default", defaultButton},
                  {"answer", answer == ResultOk ? "ok" : "cancel"}});
    return answer;
}

void CThrenicApplication::queueCredentials(const std::wstring& user, const std::wstring& password, bool cancel) {
    m_credentials.push_back({user, password, cancel});
}

bool CThrenicApplication::PromptForCredentials(const wchar_t* caption, const wchar_t* message, const wchar_t* target,
                                               wchar_t* user, int userSize, wchar_t* password, int passwordSize) {
    Credentials answer;
    if (!m_credentials.empty()) {
        answer = m_credentials.front();
        m_credentials.pop_front();
    }
    // The line tells how the prompt was answered but leaves out the user and the password.
    record({{"event", "credentials"},
            {"caption", text(caption)},
            {"message", text(message)},
            {"target", text(target)},
            {"answer", answer.cancel ? "cancel" : "ok"}});
    // On cancel both buffers keep their earlier contents, so callers must check the result before
    // reading them.
    if (answer.cancel) return false;
    copyCut(answer.user, user, userSize);
    copyCut(answer.password, password, passwordSize);
    return true;
}
