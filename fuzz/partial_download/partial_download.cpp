// What a resumed download reads before it trusts anything: the count at the
// end of a partial file and the server's Content-Range header. The input is
// "<header>\n<partial file bytes>".
#include "Download.h"
#include "FuzzInput.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const int newline = input.indexOf('\n');
    const QByteArray header = newline < 0 ? input : input.left(newline);
    const QByteArray partial = newline < 0 ? QByteArray() : input.mid(newline + 1);

    qint64 first = 0;
    qint64 total = 0;
    if (Download::parseContentRange(header, first, total) && (first < 0 || (total >= 0 && first >= total)))
        __builtin_trap();

    QFile file(FuzzInput::writeScratch("setup.exe.partial", reinterpret_cast<const uint8_t*>(partial.constData()),
                                       size_t(partial.size())));
    if (file.open(QIODevice::ReadWrite)) {
        const qint64 count = Download::readByteCount(file);
        if (count != -1 && (count < 0 || count > file.size() - 8))
            __builtin_trap();
    }
    return 0;
}
