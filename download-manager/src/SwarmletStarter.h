#pragma once

#include <QString>

// What StartSwarmlet does, with the installer's folder as a parameter.
class SwarmletStarter {
public:
    // Sessions made after the installer ran, half a second apart.
    static constexpr int kSessionTries = 10;
    static constexpr int kWaitMs = 500;
    // The company name the installer's signer must carry as its common name.
    static const char* const kSigner;  // "Melverin, Inc"

    // True when a usable session could be made; installerFolder holds
    // "SwarmletSetup.exe" (empty: no installer is run).
    static bool start(const QString& installerFolder);
    // Runs the installer at path when its signature verifies; it is killed
    // when it runs past the time-out. True when it ran and exited with 0.
    // Refusals and time-outs are published as warnings.
    static bool runInstaller(const QString& path);
    // The folder of the calling process's program file; empty when it
    // cannot be read.
    static QString programFolder();
};
