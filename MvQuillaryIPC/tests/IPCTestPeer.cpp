#include "IPCTestPeer.h"

#include "IPCSettings.h"

namespace IPCTestPeer {

QString script() { return TestEnv::sourceDir() + QStringLiteral("/MvQuillaryIPC/tests/ipc_peer.py"); }

TestEnv::ProcessResult run(const QStringList& args, const QByteArray& input, int timeoutMs) {
    return TestEnv::run(QStringLiteral("python3"), QStringList{script()} + args, timeoutMs, input);
}

QStringList cipherArgs() {
    return {QStringLiteral("--key"), QString::fromLatin1(IPCSettings::blowfishKey().toHex()), QStringLiteral("--iv"),
            QString::fromLatin1(IPCSettings::blowfishVector().toHex())};
}

}  // namespace IPCTestPeer
