#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

// The tokenizer of the setup command line: splits text at delimiter into
// tokens; every token but the first begins with the delimiter, each is
// trimmed of blanks, tabs and line breaks. A delimiter starts a new token
// only at the start of the text, after a blank, or right after a token that
// is the delimiter and a name splitsAfter accepts (an option that takes no
// value: "/QB/W" gives "/QB" and "/W"); elsewhere it stays inside its token
// ("/Url http://host/x64/" is one token). A delimiter inside double quotes
// never splits; a quote that is not closed runs to the end.
void SplitCommandLine(const std::wstring& text, const std::wstring& delimiter, std::vector<QString>& tokens,
                      const std::function<bool(const std::wstring&)>& splitsAfter = {});

// The parsed setup command line: one process-wide object. Options start with
// "/", names compare without regard to case; a value option leaves a pending
// value kind for the next value. A value option written without its value
// takes the next token as its value when that token begins with "/" but
// names no option ("/S /srv/media/src"). Parsing accumulates: fields a
// command line does not set keep their values (Reset starts afresh).
class CmdLineInfo {
public:
    static CmdLineInfo* Instance();
    CmdLineInfo();
    ~CmdLineInfo() = default;
    CmdLineInfo(const CmdLineInfo&) = delete;
    CmdLineInfo& operator=(const CmdLineInfo&) = delete;

    // The option names (and aliases) that take no value, and those that do;
    // compared without regard to case.
    static bool IsFlagOption(const std::wstring& name);
    static bool IsValueOption(const std::wstring& name);

    // Always true.
    bool Parse(const std::wstring& commandLine);

    // Every field back to its value at construction, so that a new setup
    // session parses its command line into a fresh record.
    void Reset();

    // The value of the newest Command pair whose name equals name without
    // regard to case; null when none. Valid while this object lives.
    const wchar_t* FindProperty(const std::wstring& name) const;
    void SetOption(const std::wstring& name);
    void SetValue(const std::wstring& value);

    int pendingValue = 0;
    bool msiLog = false;
    bool msiDebug = false;
    bool msiProfile = false;
    bool secondRun = false;
    bool media = false;
    bool script = false;
    bool wait = false;
    bool reboot = false;
    bool oemPreinstall = false;
    bool custom = false;
    int setupMode = 1;
    int uiLevel = 3;
    std::wstring setupIni;
    std::wstring source;
    std::wstring setupTemp;
    std::wstring installPath;
    std::wstring contentPath;
    std::wstring updatePath;
    std::wstring maintProducts;
    std::wstring productCode;
    std::wstring runAfterReboot;
    std::wstring language;
    std::wstring customIpmFlag;
    int firstRunThreadId = 0;
    // Newest first.
    std::vector<std::pair<std::wstring, std::wstring>> commandProperties;
    std::wstring url;
    bool useSwarmlet = false;
    std::wstring authToken;
    std::wstring sessionId;
    bool skipEula = false;
    bool skipLaunchDlgInstall = false;
    bool skipLaunchDlgTools = false;
};
