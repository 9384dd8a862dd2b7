#pragma once

#include <QMutex>
#include <cstdarg>
#include <string>
#include <type_traits>

class CSetupContext;
class CConfigReader;

// The setup log: lines go to a private working file in the user's temporary
// folder and are appended to the log file (the setup INI's LOG of SETUP)
// at each Flush and at the end. The file is UTF-16LE without a mark, never
// truncated. Every line starts with
//   "<year>/<month>/<day>:<hh>:<mm>:<ss>\t<user>\t<computer>\t"
// and the caller's text supplies its own line break. A line (prefix and
// text) is written in one piece under a lock, so lines of several threads
// never mix. Before Open every write is dropped.
class CLog {
public:
    static CLog& Instance();
    ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Creates the working file (mode 0600, a unique unpredictable name with
    // the prefix "zov") and writes the start banner. True at once when open.
    bool Open(CSetupContext* context, CConfigReader* config);
    // As Open with the log path given directly.
    bool OpenWithPath(const std::wstring& logPath);
    bool IsOpen() const;

    // printf-style with Windows wide rules (%s is a wide string); the format
    // must be the engine's own literal, never outside text. Messages of any
    // length are written whole.
    void Write(const wchar_t* format, ...);
    void WriteV(const wchar_t* format, va_list args);
    // Writes text as it stands (no formatting).
    void WriteText(const std::wstring& text);
    // "%s\t%s\t%s\t%s\r\n" of operation, product, status and detail (each
    // a text, or the detail a number). Templates, so that four texts (or three
    // and a number) choose this line and never the printf-style Write above,
    // whose format would otherwise be the operation.
    template <class A, class B, class C, class D,
              std::enable_if_t<std::is_convertible_v<const A&, std::wstring> && std::is_convertible_v<const B&, std::wstring>
                                   && std::is_convertible_v<const C&, std::wstring>
                                   && (std::is_convertible_v<const D&, std::wstring> || std::is_integral_v<D>),
                               int> = 0>
    void Write(const A& a, const B& b, const C& c, const D& d)
    {
        if constexpr (std::is_integral_v<D>) WriteFields(a, b, c, std::to_wstring(d));
        else WriteFields(a, b, c, d);
    }
    void WriteFields(const std::wstring& a, const std::wstring& b, const std::wstring& c, const std::wstring& d);
    // "[Error: %d] %s" with the code's system text (which ends its own line).
    void WriteError(unsigned long code);
    // A bare CR LF, no prefix.
    void WriteNewLine();
    // Appends the working file to the log file and empties it. False, with
    // the lines kept for a later flush, when the log file cannot be written.
    bool Flush();
    // Deletes the log file (not the working file).
    bool DeleteLogFile();
    // The end of the log: the end banner, a flush, the working file closed
    // and deleted, unless the flush failed: then it stays for the user.
    void Close();

    std::wstring logPath() const;
    std::wstring tempPath() const;

private:
    CLog() = default;
    void writeRaw(const std::wstring& text);   // with m_mutex held
    std::wstring prefix() const;
    bool flushLocked();

    mutable QMutex m_mutex;
    int m_fd = -1;
    std::wstring m_logPath;
    std::wstring m_tempPath;
    std::wstring m_computer;
    std::wstring m_user;
};
