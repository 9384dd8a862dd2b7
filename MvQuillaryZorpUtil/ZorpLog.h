#pragma once

#include <QFile>
#include <QStringList>

// The plain call log "Setup_Zorp.log": UTF-16LE without byte-order mark, one
// line per call: "M/D/YYYY; h:m:s; " (UTC, no leading zeros), then each
// argument followed by ";", then CR LF.
class ZorpLog {
public:
    // Creates the file anew in the temporary folder; false when it cannot.
    bool open();
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    // Writes one line when the file is open.
    void write(const QStringList& arguments);

private:
    QFile m_file;
};
