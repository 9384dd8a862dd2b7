// What a client sends to the install program's install servers: a JSON
// request read as an install-server request. A usable request carries
// members within their bound; a refused one says why.
#include "InstallServerRequest.h"
#include "MvQuillaryUtil.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QVariantMap message;
    if (!MvQuillaryUtil::JsonToQVariantMap(text, message)) return 0;
    const InstallServerRequest request = InstallServerRequest::read(message);
    for (const QString* member : {&request.setupExePath, &request.commandLine, &request.installPath, &request.property,
                                  &request.component, &request.value})
        if (member->size() > InstallServerRequest::kMaxTextLength) __builtin_trap();
    if (request.error.isEmpty()) {
        using Kind = InstallServerRequest::Kind;
        if (request.kind == Kind::SetInstallPath && request.installPath.isEmpty()) __builtin_trap();
        if ((request.kind == Kind::GetProperty || request.kind == Kind::SetProperty) && request.property.isEmpty())
            __builtin_trap();
        if ((request.kind == Kind::GetComponentProperty || request.kind == Kind::SetComponentProperty) &&
            (request.component.isEmpty() || request.property.isEmpty()))
            __builtin_trap();
    } else if (request.error.contains(QLatin1Char('\n'))) {
        __builtin_trap();
    }
    if (request.kind == InstallServerRequest::Kind::None && !request.error.isEmpty()) __builtin_trap();
    return 0;
}
