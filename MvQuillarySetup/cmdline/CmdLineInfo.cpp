#include "cmdline/CmdLineInfo.h"

#include "util/PathUtil.h"
#include "util/StrUtil.h"

namespace {

// A path value as the 260-character buffer holds it, one pair of quotes removed.
std::wstring pathValue(const std::wstring& value)
{
    return PathUtil::UnquoteSpaces(value.substr(0, 259));
}

}  // namespace

void SplitCommandLine(const std::wstring& text, const std::wstring& delimiter, std::vector<QString>& tokens)
{
    tokens.clear();
    if (text.empty() || delimiter.empty()) return;
    size_t start = 0;
    for (;;) {
        const size_t quote = text.find(L'"', start + 1);
        size_t next = text.find(delimiter, start + 1);
        if (quote != std::wstring::npos && quote < next) {
            const size_t close = text.find(L'"', quote + 1);
            next = close == std::wstring::npos ? std::wstring::npos : text.find(delimiter, close + 1);
        }
        std::wstring token;
        if (next == std::wstring::npos) {
            token = text.substr(start);
            StrUtil::TrimString(token);
            tokens.push_back(QString::fromStdWString(token));
            return;
        }
        token = next - start >= 1 ? text.substr(start, next - start - 1) : std::wstring();
        StrUtil::TrimString(token);
        tokens.push_back(QString::fromStdWString(token));
        start = next;
    }
}

CmdLineInfo* CmdLineInfo::Instance()
{
    static CmdLineInfo info;
    return &info;
}

CmdLineInfo::CmdLineInfo() = default;

bool CmdLineInfo::Parse(const std::wstring& commandLine)
{
    std::vector<QString> tokens;
    SplitCommandLine(commandLine, L"/", tokens);
    for (const QString& t : tokens) {
        std::wstring token = t.toStdWString();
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
