// What a connection does with the bytes a local peer sends: cut them into
// units (in reads of varying size), unpack frames (Base64 and the cipher
// included), cut a frame's plain text into its messages, parse the JSON,
// measure what the parsed message holds, and build the masked excerpt that
// the log shows of text that does not parse.
#include "IPCHeldSize.h"
#include "IPCLog.h"
#include "IPCMessageCodec.h"
#include "IPCStreamReader.h"
#include "MvQuillaryUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    IPCStreamReader reader(1 << 20);
    // A connection's reader, which unpacks frames while they arrive, must
    // hand out exactly what unpacking each whole unit gives.
    IPCStreamReader arriving(1 << 20, true);
    // The first byte picks the read size, so units also arrive split.
    const qsizetype step = size > 0 ? 1 + data[0] % 64 : 1;
    QByteArray unit;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        const bool taken = reader.append(bytes.mid(at, step));
        if (taken != arriving.append(bytes.mid(at, step))) std::abort();
        if (!taken) break;
        while (reader.next(unit)) {
            const bool frame = unit.startsWith(IPCMessageCodec::kFrameOpen);
            QString text;
            const bool unpacked = IPCMessageCodec::fromWire(unit, text);
            QString arrived;
            const IPCStreamReader::Unit kind = arriving.nextText(arrived);
            const IPCStreamReader::Unit expected = !frame    ? IPCStreamReader::Unit::Text
                                                   : unpacked ? IPCStreamReader::Unit::Frame
                                                              : IPCStreamReader::Unit::DamagedFrame;
            if (kind != expected || (unpacked && arrived != text)) std::abort();
            if (!unpacked) continue;
            for (const QByteArray& part : IPCStreamReader::split(text.toUtf8())) {
                QVariantMap message;
                const QString partText = QString::fromUtf8(part);
                if (MvQuillaryUtil::JsonToQVariantMap(partText, message) && !message.isEmpty())
                    (void)IPCHeldSize::of(message);
                else
                    (void)IPCLog::unparsed(partText);
            }
        }
        QString rest;
        if (arriving.nextText(rest) != IPCStreamReader::Unit::None) std::abort();
        // Letting go of the taken units changes nothing of what follows.
        arriving.shrink();
    }
    return 0;
}
