#pragma once

#include "ActionHelper.h"

#include <QString>

// Starts one program that lies beside the proxy, as the proxy's user with the
// proxy's (the user session's) environment, after its signature verifies and
// its signer is the vendor. The file that was checked is the file that runs.
// With wait set, run() blocks until the program ends and keeps its whole
// result (ResultChannel), which exitCode() then gives.
class LaunchHelper : public ActionHelper {
    Q_OBJECT
public:
    // The vendor's signer: the subject common name of its code-signing certificate.
    static const QString kVendorSigner;  // "Melverin, Inc"
    // The most characters the program path, its folder and the parameters may each hold.
    static constexpr int kMaxValueLength = 259;

    // program: a file name in the proxy's own folder; parameters: the
    // program's single parameter (none when empty).
    LaunchHelper(const QString& program, const QString& parameters, bool wait, QObject* parent = nullptr);

    // 0 until the program was waited for; then its result. A program that was
    // not started (signature, signer, start failure) leaves a code other than
    // 0 when wait is set, so it never reads as success.
    int exitCode() override { return m_exitCode; }
    QString programPath() const { return m_programPath; }

public slots:
    // Launches and emits completed() once, whatever the outcome.
    void run() override;

private:
    bool launch();

    QString m_programPath;
    QString m_parameters;
    bool m_wait = false;
    int m_exitCode = 0;
};
