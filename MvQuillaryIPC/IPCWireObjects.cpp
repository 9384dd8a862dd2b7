#include "IPCWireObjects.h"

#include "IPCLog.h"
#include "IPCMessageCodec.h"
#include "IPCSettings.h"
#include "IPCStreamReader.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"

IPCWireObjects::IPCWireObjects() : m_reader(std::make_unique<IPCStreamReader>(IPCSettings::maxMessageBytes())) {}

IPCWireObjects::~IPCWireObjects() = default;

bool IPCWireObjects::feed(const QByteArray& bytes, const QString& who,
                          const std::function<void(const QString&)>& take) {
    if (!m_reader->append(bytes)) {
        QYLOG(ERROR, who + QStringLiteral(": too much unread input; dropped"));
        m_reader = std::make_unique<IPCStreamReader>(IPCSettings::maxMessageBytes());
        return false;
    }
    QByteArray unit;
    while (m_reader->next(unit)) {
        QString text;
        if (!IPCMessageCodec::fromWire(unit, text)) {
            QYLOG(ERROR, who + QStringLiteral(": failed to parse: ") + IPCLog::unparsed(QString::fromUtf8(unit)));
            continue;
        }
        for (const QString& object : MvQuillaryUtil::splitJsonArray(text)) take(object);
    }
    return true;
}
