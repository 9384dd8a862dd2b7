// Command lines other programs and users hand the suite's programs: the
// arguments are the input's NUL-separated parts.
#include "CommandLine.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QStringList arguments;
    for (const QByteArray& part : FuzzInput::split(data, size, '\0')) arguments.append(QString::fromUtf8(part));
    const QVariantMap map = CommandLine::toMap(arguments);
    CommandLine::instance()->setCommandline(arguments);
    for (auto it = map.begin(); it != map.end(); ++it) (void)CommandLine::instance()->parameter(it.key().toUpper());
    return 0;
}
