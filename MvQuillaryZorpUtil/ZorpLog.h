#pragma once

#include <QString>
#include <QStringList>

// The plain call log "Setup_Zorp.log": UTF-16LE without byte-order mark, one
// line per call: "M/D/YYYY; h:m:s; " (UTC, no leading zeros), then each
// argument followed by ";", then CR LF. It lives in the user's private
// temporary folder (KnownFolders::userTempFolder, mode 0700), is readable by
// the user only (0600) and is never opened through a link.
class ZorpLog {
public:
    ZorpLog() = default;
    ~ZorpLog();
    ZorpLog(const ZorpLog&) = delete;
    ZorpLog& operator=(const ZorpLog&) = delete;

    static QString path();
    // Creates the file anew; false when it cannot.
    bool open();
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // Writes one line when the file is open.
    void write(const QStringList& arguments);

    // A URL as the log shows it: without user name, password, query and
    // fragment (signed download addresses carry their signature there); a
    // text that is no URL with a scheme is shown as "***".
    static QString maskedUrl(const QString& url);

private:
    int m_fd = -1;
};
