#pragma once

#include <QString>
#include <QStringList>

// The system event log: one journal file a channel ("Application") under
// KnownFolders::eventLogFolder(), one event a line, each line the event's XML
//   <Event xmlns="http://schemas.microsoft.com/win/2004/08/events/event">
//     <System><Provider Name="MsiInstaller"/><EventID>1042</EventID>
//     <Level>4</Level><TimeCreated SystemTime="..."/></System>
//     <EventData><Data>...</Data></EventData></Event>
// Writers (the installer layer, tests) append whole lines under an exclusive
// lock, so concurrent writers never interleave; readers subscribe
// (EventLogSubscription).
class EventLog {
public:
    struct Event {
        QString provider;
        int eventId = 0;
        int level = 4;  // 4: information
        QStringList data;
    };

    // Channel names are 1 to 64 letters, digits and "-".
    static bool isValidChannel(const QString& channel);
    // The journal of channel.
    static QString journalPath(const QString& channel);
    // Appends event to channel's journal, creating folder and file as needed.
    // False with *error when the channel name is not allowed or the file
    // cannot be written.
    static bool append(const QString& channel, const Event& event, QString* error = nullptr);
    // The XML line of an event (no line break inside).
    static QString toXml(const Event& event);
};
