#pragma once

#include <QString>

// The files that drive the peer-client stand-in, under
// <common application data>/Swarmlet:
//   installed   present once the installer ran (the client is installed)
//   client.ini  [Client] Port: where the client listens on 127.0.0.1;
//               StartError: an error number every session start reports
//               (0 or absent: none)
//   setup.ini   [Setup] HangSeconds: the installer waits this long first
//   served.log  one line per request the client served (its URL)
//   sessions.log one line per session operation ("start <url>", ...)
namespace SwarmletFiles {
QString folder();
QString installedMarker();
QString clientIni();
QString setupIni();
QString servedLog();
QString sessionsLog();
int clientPort();  // 0 when not set
void appendLine(const QString& file, const QString& line);
}  // namespace SwarmletFiles
