// One connection's byte stream as the service reads it: cut into units by
// the stream reader (reads split where the input has 0xFF bytes), each unit
// unpacked from its frame when packed (Base64 and the cipher included) and
// the text parsed as JSON.
#include "FuzzInput.h"
#include "IPCMessageCodec.h"
#include "IPCStreamReader.h"
#include "JsonReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IPCStreamReader reader(1 << 20);
    for (const QByteArray& read : FuzzInput::split(data, size, '\xFF')) {
        if (!reader.append(read)) break;
        QByteArray unit;
        while (reader.next(unit)) {
            QString text;
            if (!IPCMessageCodec::fromWire(unit, text)) continue;
            for (const QByteArray& part : IPCStreamReader::split(text.toUtf8())) {
                QVariant value;
                JsonReader::parse(QString::fromUtf8(part), value);
            }
        }
    }
    return 0;
}
