#include "cmdline/CmdLineInfo.h"

#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include <algorithm>
#include <new>

namespace {

// A path value as the 260-character buffer holds it, one pair of quotes removed.
std::wstring pathValue(const std::wstring& value)
{
    return PathUtil::UnquoteSpaces(value.substr(0, 259));
}

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

bool isOneOf(const std::wstring& name, std::initializer_list<const wchar_t*> names)
{
    for (const wchar_t* n : names)
        if (StrUtil::EqualsNoCase(name, n)) return true;
    return false;
}

}  // namespace

bool CmdLineInfo::IsFlagOption(const std::wstring& name)
{
    return isOneOf(name, {L"SecondRun", L"Media", L"Script", L"T", L"Wait", L"W", L"Reboot", L"O", L"OemPreinstall",
                          L"ModifyDeployment", L"MD", L"Debug", L"D", L"MsiProfile", L"MP", L"MsiLog", L"ML", L"Quiet",
                          L"Q", L"BasicUi", L"QB", L"swarmlet", L"useSwarmlet", L"skipEULA", L"skipWC", L"skipWCTools",
                          L"U", L"custom"});
}

bool CmdLineInfo::IsValueOption(const std::wstring& name)
{
    return isOneOf(name, {L"Maint", L"M", L"Remove", L"R", L"Install", L"I", L"RunAfterReboot", L"Command", L"C",
                          L"Source", L"S", L"SetupTemp", L"TEMP", L"InstallPath", L"IP", L"ContentPath", L"CP",
                          L"UpdatePath", L"UP", L"ProductCode", L"P", L"Language", L"LANG", L"CustomIPMFlag",
                          L"FirstRunThreadId", L"Url", L"auth", L"sid"});
}

void SplitCommandLine(const std::wstring& text, const std::wstring& delimiter, std::vector<QString>& tokens,
                      const std::function<bool(const std::wstring&)>& splitsAfter)
{
    tokens.clear();
    if (text.empty() || delimiter.empty()) return;
    auto push = [&](size_t from, size_t to) {
        std::wstring token = text.substr(from, to - from);
        StrUtil::TrimString(token);
        tokens.push_back(QString::fromStdWString(token));
    };
    // Whether the token from start up to at is the delimiter and a name that
    // splitsAfter accepts (leading delimiters and blanks left out).
    auto afterName = [&](size_t start, size_t at) {
        if (!splitsAfter || text.compare(start, delimiter.size(), delimiter) != 0) return false;
        size_t from = start;
        while (from < at && text.compare(from, delimiter.size(), delimiter) == 0) from += delimiter.size();
        std::wstring name = text.substr(from, at - from);
        return !name.empty() && std::none_of(name.begin(), name.end(), isBlank) && splitsAfter(name);
    };
    size_t start = 0;
    bool quoted = text[0] == L'"';
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == L'"') {
            quoted = !quoted;
            continue;
        }
        if (quoted || text.compare(i, delimiter.size(), delimiter) != 0) continue;
        if (!isBlank(text[i - 1]) && !afterName(start, i)) continue;
        push(start, i);
        start = i;
    }
    push(start, text.size());
}

CmdLineInfo* CmdLineInfo::Instance()
{
    static CmdLineInfo info;
    return &info;
}

CmdLineInfo::CmdLineInfo() = default;

void CmdLineInfo::Reset()
{
    this->~CmdLineInfo();
    new (this) CmdLineInfo();
}

bool CmdLineInfo::Parse(const std::wstring& commandLine)
{
    std::vector<QString> tokens;
    SplitCommandLine(commandLine, L"/", tokens, &CmdLineInfo::IsFlagOption);
    // Set after a value option that came without its value: a following
    // "/..." that names no option ("/S /srv/media") is that value.
    bool awaitingValue = false;
    for (const QString& t : tokens) {
        std::wstring token = t.toStdWString();
        const bool awaited = awaitingValue;
        awaitingValue = false;
        if (awaited && !token.empty() && token[0] == L'/') {
            std::wstring name = token;
            StrUtil::TrimLeftChar(name, L'/');
            name = name.substr(0, name.find(L' '));
            if (!IsFlagOption(name) && !IsValueOption(name)) {
                SetValue(token);
                continue;
            }
        }
        if (!token.empty() && token[0] == L'/') {
            StrUtil::TrimLeftChar(token, L'/');
            const size_t blank = token.find(L' ');
            if (blank != std::wstring::npos) {
                std::wstring value = token.substr(blank);
                StrUtil::TrimLeft(value);
                SetOption(token.substr(0, blank));
                SetValue(value);
            } else {
                SetOption(token);
                awaitingValue = IsValueOption(token);
            }
        } else {
            SetValue(token);
        }
    }
    if (secondRun) setupIni = PathUtil::FindFileName(setupIni);
    return true;
}

const wchar_t* CmdLineInfo::FindProperty(const std::wstring& name) const
{
    for (const auto& pair : commandProperties)
        if (StrUtil::EqualsNoCase(pair.first, name)) return pair.second.c_str();
    return nullptr;
}

void CmdLineInfo::SetOption(const std::wstring& name)
{
    auto is = [&](const wchar_t* a, const wchar_t* b = nullptr) {
        return StrUtil::EqualsNoCase(name, a) || (b && StrUtil::EqualsNoCase(name, b));
    };
    if (is(L"SecondRun")) secondRun = true;
    else if (is(L"Media")) media = true;
    else if (is(L"Script", L"T")) { script = true; setupMode = 1; }
    else if (is(L"Wait", L"W")) wait = true;
    else if (is(L"Reboot", L"O")) reboot = true;
    else if (is(L"OemPreinstall")) oemPreinstall = true;
    else if (is(L"Maint", L"M")) { setupMode = 2; pendingValue = 1; }
    else if (is(L"Remove", L"R")) { setupMode = 3; pendingValue = 1; }
    else if (is(L"Install", L"I")) { setupMode = 1; pendingValue = 2; }
    else if (is(L"ModifyDeployment", L"MD")) setupMode = 6;
    else if (is(L"Debug", L"D")) {}
    else if (is(L"MsiProfile", L"MP")) msiProfile = true;
    else if (is(L"MsiLog", L"ML")) msiLog = true;
    else if (is(L"Quiet", L"Q")) uiLevel = 1;
    else if (is(L"BasicUi", L"QB")) uiLevel = 2;
    else if (is(L"RunAfterReboot")) pendingValue = 3;
    else if (is(L"Command", L"C")) pendingValue = 4;
    else if (is(L"Source", L"S")) pendingValue = 5;
    else if (is(L"SetupTemp", L"TEMP")) pendingValue = 6;
    else if (is(L"InstallPath", L"IP")) pendingValue = 7;
    else if (is(L"ContentPath", L"CP")) pendingValue = 8;
    else if (is(L"UpdatePath", L"UP")) pendingValue = 9;
    else if (is(L"ProductCode", L"P")) pendingValue = 10;
    else if (is(L"Language", L"LANG")) pendingValue = 11;
    else if (is(L"CustomIPMFlag")) pendingValue = 18;
    else if (is(L"FirstRunThreadId")) pendingValue = 12;
    else if (is(L"Url")) pendingValue = 13;
    else if (is(L"swarmlet", L"useSwarmlet")) useSwarmlet = true;
    else if (is(L"auth")) pendingValue = 14;
    else if (is(L"sid")) pendingValue = 15;
    else if (is(L"skipEULA")) skipEula = true;
    else if (is(L"skipWC")) skipLaunchDlgInstall = true;
    else if (is(L"skipWCTools")) skipLaunchDlgTools = true;
    else if (is(L"U", L"custom")) custom = true;
    else pendingValue = 0;
}

void CmdLineInfo::SetValue(const std::wstring& value)
{
    switch (pendingValue) {
    case 1: maintProducts = value; break;
    case 2: setupIni = value; break;
    case 3: runAfterReboot = value; break;
    case 4: {
        const size_t colon = value.find(L':');
        if (colon != std::wstring::npos)
            commandProperties.insert(commandProperties.begin(), {value.substr(0, colon), value.substr(colon + 1)});
        break;
    }
    case 5: source = pathValue(value); break;
    case 6: setupTemp = pathValue(value); break;
    case 7: installPath = pathValue(value); break;
    case 8: contentPath = pathValue(value); break;
    case 9: updatePath = pathValue(value); break;
    case 10: productCode = value; break;
    case 11: language = value; break;
    case 12: firstRunThreadId = StrUtil::StrToInt(value); break;
    case 13: {
        url = value;
        StrUtil::ReplaceAll(url, L"\"", L"");
        break;
    }
    case 14: authToken = value; break;
    case 15: sessionId = value; break;
    case 18: customIpmFlag = value; break;
    default: {
        const std::wstring bare = pathValue(value);
        if (PathUtil::FindExtension(bare) == L".ini") {
            std::wstring name = PathUtil::FindFileName(bare);
            setupIni = name.substr(0, name.size() - 4);
        } else {
            setupIni = value;
        }
        break;
    }
    }
    pendingValue = 0;
}
