#include "QuillaryServiceSystemEventWatcherWin.h"

#include "Logging.h"

#include <QXmlStreamReader>

QuillaryServiceSystemEventWatcherWin::QuillaryServiceSystemEventWatcherWin() { subscribe(); }

QuillaryServiceSystemEventWatcherWin::~QuillaryServiceSystemEventWatcherWin() { unsubscribe(); }

void QuillaryServiceSystemEventWatcherWin::subscribe() {
    if (m_subscription) return;
    auto subscription = std::make_unique<EventLogSubscription>();
    const bool ok = subscription->subscribe(
        QStringLiteral("Application"), QStringLiteral("MsiInstaller"),
        [this](EventLogSubscription::Action action, int errorCode, const QString& xml) {
            callbackSubScription(action, errorCode, xml, this);
        });
    if (ok) m_subscription = std::move(subscription);
}

void QuillaryServiceSystemEventWatcherWin::unsubscribe() { m_subscription.reset(); }

bool QuillaryServiceSystemEventWatcherWin::eventIdOf(const QString& xml, int& eventId) {
    QXmlStreamReader reader(xml);
    QString text;
    bool found = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!found && reader.isStartElement() && reader.name() == QLatin1String("EventID")) {
            text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            found = true;
        }
    }
    if (reader.hasError()) return false;
    bool number = false;
    eventId = text.trimmed().toInt(&number);
    if (!number) eventId = 0;
    return true;
}

int QuillaryServiceSystemEventWatcherWin::callbackSubScription(EventLogSubscription::Action action, int errorCode,
                                                              const QString& xml,
                                                              QuillaryServiceSystemEventWatcher* context) {
    switch (action) {
    case EventLogSubscription::Action::Error:
        if (errorCode == EventLogSubscription::kRecordsMissing)
            QYLOG(ERROR, QStringLiteral("QuillaryServiceSystemEventWatcherWin::callbackSubScription : the subscription "
                                        "callback was notified that event records are missing."));
        else
            QYLOG(ERROR, QStringLiteral("QuillaryServiceSystemEventWatcherWin::callbackSubScription : the subscription "
                                        "callback received the following Win32 error: %1.")
                             .arg(errorCode));
        return 0;
    case EventLogSubscription::Action::Deliver: {
        auto* watcher = qobject_cast<QuillaryServiceSystemEventWatcherWin*>(context);
        if (!watcher) return 0;
        int eventId = 0;
        if (!eventIdOf(xml, eventId)) {
            QYLOG(ERROR, QStringLiteral("QuillaryServiceSystemEventWatcherWin::callbackSubScription XQuery evaluation failure."));
            return 0;
        }
        QYLOG(INFO, QStringLiteral("QuillaryServiceSystemEventWatcherWin::callbackSubScription : Event received from "
                                   "MsiInstaller and EventID = %1.")
                        .arg(eventId));
        if (eventId == kEndOfTransaction) watcher->triggerHarvestEvent();
        return 0;
    }
    }
    QYLOG(ERROR, QStringLiteral("QuillaryServiceSystemEventWatcherWin::callbackSubScription unknown action."));
    return 0;
}
