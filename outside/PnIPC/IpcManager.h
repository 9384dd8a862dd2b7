#pragma once
#include "IpcChannelManager.h"
#include "IpcReactors.h"

#include <QtGlobal>

#include <string>

namespace Plinthic {
namespace Ipc {

// The process-wide entry of the IPC library: starts a peer process and links
// to it, or links to a process that is already running. Links are local
// sockets in the calling user's private socket folder; a peer must run as
// the same account (or root), and, where the caller names it, be the
// expected process. Every call must be made on the thread whose event loop
// delivers the links' events (the UI thread).
class IpcManager {
 public:
  static IpcManager& getInstance();

  // Starts executable with the Windows-style commandLine (its first item is
  // the program itself, quoted or not; the rest are its arguments) and waits
  // up to timeoutSeconds for it to link back (it calls connectToStarter).
  // The started process finds the link through the environment variable
  // PNIPC_STARTER_SOCKET. Returns the linked manager (the caller owns it;
  // deleting it ends the process) or null when the program cannot start or
  // does not link in time (it is then ended). managerName names the link;
  // letters, digits, '_', '-' and '.' only.
  IpcChannelManager* startProcess(const std::wstring& managerName, const std::wstring& executable,
                                  const std::wstring& commandLine, int timeoutSeconds,
                                  IpcAsyncDelegate* delegate);

  // startProcess in two steps, so the caller can go on with other work while
  // the program starts: launchProcess starts it (waiting up to timeoutSeconds
  // only for it to run) and returns its manager at once, before the program
  // links back; null when it cannot start. waitForLink then waits up to
  // timeoutSeconds for the link of a manager launchProcess returned: true
  // once it is up (at once when it already is); false when the program ended
  // or did not link in time, and the program is then ended (the caller
  // still owns and deletes the manager).
  IpcChannelManager* launchProcess(const std::wstring& managerName, const std::wstring& executable,
                                   const std::wstring& commandLine, int timeoutSeconds,
                                   IpcAsyncDelegate* delegate);
  bool waitForLink(IpcChannelManager* manager, int timeoutSeconds);

  // A manager linked to peerProcessId under managerName. The process whose
  // id ends the name listens; the other connects (trying again until the
  // listener is there) and requires the listener to be peerProcessId. The
  // manager is returned at once; its reactors hear onConnected when the link
  // is up. Null for a name that is not plain (see startProcess) or a folder
  // that cannot be used.
  IpcChannelManager* connectProcess(const std::wstring& managerName, int peerProcessId, int reserved,
                                    IpcAsyncDelegate* delegate);

  // In a process started by startProcess: the manager linked to the
  // starter, or null when this process was not started so.
  IpcChannelManager* connectToStarter(IpcAsyncDelegate* delegate);

  // The largest message (data bytes) a link carries: larger data is refused
  // by IpcMessage::setData, and a peer that sends more is cut off.
  qint64 maxMessageBytes() const { return m_maxMessageBytes; }
  void setMaxMessageBytes(qint64 bytes) { m_maxMessageBytes = bytes; }
  // How long a sendAndWait without a time-out waits at most.
  int maxWaitMs() const { return m_maxWaitMs; }
  void setMaxWaitMs(int ms) { m_maxWaitMs = ms; }

 private:
  IpcManager() = default;
  qint64 m_maxMessageBytes = 64LL * 1024 * 1024;
  int m_maxWaitMs = 120000;
  int m_started = 0;
};

}  // namespace Ipc
}  // namespace Plinthic
