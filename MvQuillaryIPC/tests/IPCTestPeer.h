#pragma once

#include <QString>
#include <QStringList>

#include "TestEnv.h"

// Runs the independent Python peer (ipc_peer.py) with the suite's IPC key and
// vector unless others are given.
namespace IPCTestPeer {

QString script();
TestEnv::ProcessResult run(const QStringList& args, const QByteArray& input = QByteArray(), int timeoutMs = 60000);
// The key and vector arguments for the peer, from the library's settings.
QStringList cipherArgs();

}  // namespace IPCTestPeer
