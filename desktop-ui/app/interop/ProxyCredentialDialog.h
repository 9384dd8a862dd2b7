#pragma once
// The dialog that asks the user for a proxy's (or server's) user name and
// password: the message of resource string 10211 (no realm, with the host)
// or 10212 (host and realm), caption 10213, over the main window when there
// is one. Nothing is stored by the dialog. UI thread only.
#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;

class ProxyCredentialDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MaxUserLength = 513;
    static constexpr int MaxPasswordLength = 256;

    // Shows the dialog modally; false when cancelled or when it cannot be
    // shown (no GUI). The fields are cleared once their texts are copied out.
    static bool ask(const QString& host, const QString& realm, QString& user, QString& password);
    // Tests may answer in place of the dialog.
    static std::function<bool(const QString& host, const QString& realm, QString& user, QString& password)>& answerer();

private:
    ProxyCredentialDialog(const QString& message, const QString& caption, QWidget* parent);
    QLineEdit* m_user;
    QLineEdit* m_password;
};
