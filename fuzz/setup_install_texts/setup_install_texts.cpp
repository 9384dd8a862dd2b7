// The texts of the setup's product installs: the installer's progress and
// common-data messages, a configured program command line split into its
// arguments, and the environment references of configured texts.
#include "install/ArgumentSplitter.h"
#include "install/CInstallerMessageParser.h"
#include "install/EnvExpansion.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::wstring text = QString::fromUtf8(bytes).toStdWString();
    ProgressMessage progress;
    CInstallerMessageParser::ParseProgressMessage(text.c_str(), progress);
    CommonDataRecord common;
    CInstallerMessageParser::ParseCommonDataMessage(text.c_str(), common);
    if (common.kind != 0 && common.language != 0) __builtin_trap();
    std::vector<std::wstring> arguments;
    if (ArgumentSplitter::Split(text, arguments)) {
        if (arguments.size() > ArgumentSplitter::maxArguments) __builtin_trap();
        size_t total = 0;
        for (const std::wstring& a : arguments) total += a.size();
        if (total > text.size()) __builtin_trap();
    }
    const std::wstring expanded = EnvExpansion::ExpandReferences(text);
    if (expanded.size() > EnvExpansion::maxLength && expanded != text) __builtin_trap();
    return 0;
}
