#include "api/CommandLineSecrets.h"

#include "cmdline/CmdLineInfo.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

namespace CommandLineSecrets {
namespace {

bool isSecret(const std::wstring& name)
{
    return StrUtil::EqualsNoCase(name, L"auth") || StrUtil::EqualsNoCase(name, L"sid");
}

// The option name of a token ("/auth x" gives "auth"); empty for a value.
std::wstring optionName(const std::wstring& token)
{
    if (token.empty() || token[0] != L'/') return {};
    std::wstring name = token;
    StrUtil::TrimLeftChar(name, L'/');
    return name.substr(0, name.find(L' '));
}

struct Token {
    std::wstring text;
    bool value;  // the value of the option before it ("/S /srv/media")
};

// The tokens that stay, as the command-line parser splits them.
std::vector<Token> keptTokens(const std::wstring& commandLine)
{
    std::vector<QString> tokens;
    SplitCommandLine(commandLine, L"/", tokens, &CmdLineInfo::IsFlagOption);
    std::vector<Token> kept;
    bool awaitingValue = false;
    bool dropValue = false;
    for (const QString& t : tokens) {
        const std::wstring token = t.toStdWString();
        const std::wstring name = optionName(token);
        const bool awaited = dropValue;
        dropValue = false;
        const bool isValue = awaitingValue && !name.empty() && !CmdLineInfo::IsFlagOption(name) &&
                             !CmdLineInfo::IsValueOption(name);
        awaitingValue = false;
        // A value option written without its value takes the next "/..." that
        // names no option (as the parser does): a secret's value goes too.
        if (awaited && (name.empty() || (!CmdLineInfo::IsFlagOption(name) && !CmdLineInfo::IsValueOption(name))))
            continue;
        if (!name.empty() && isSecret(name)) {
            dropValue = token.find(L' ') == std::wstring::npos;
            continue;
        }
        if (token.empty()) continue;
        kept.push_back({token, isValue});
        awaitingValue = !isValue && !name.empty() && token.find(L' ') == std::wstring::npos &&
                        CmdLineInfo::IsValueOption(name);
    }
    return kept;
}

}  // namespace

std::wstring Strip(const std::wstring& commandLine)
{
    std::wstring out;
    for (const Token& token : keptTokens(commandLine)) {
        if (!out.empty()) out += L' ';
        out += token.text;
    }
    return out;
}

std::vector<std::wstring> Arguments(const std::wstring& commandLine)
{
    std::vector<std::wstring> out;
    for (const Token& t : keptTokens(commandLine)) {
        const std::wstring& token = t.text;
        const size_t blank = !t.value && token[0] == L'/' ? token.find(L' ') : std::wstring::npos;
        if (blank == std::wstring::npos) {
            out.push_back(PathUtil::UnquoteSpaces(token));
            continue;
        }
        out.push_back(token.substr(0, blank));
        std::wstring value = token.substr(blank);
        StrUtil::TrimString(value);
        out.push_back(PathUtil::UnquoteSpaces(value));
    }
    return out;
}

}  // namespace CommandLineSecrets
