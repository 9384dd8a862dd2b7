/*
 * Asks for a user name and password in a modal dialog, or through a replacement function when one
 * is set. ask is the way in: it builds the dialog on its stack, waits for it to close and copies
 * the texts out only when it was accepted. When the dialog is cancelled or cannot be shown, user
 * and password keep the values they came with.
 */
#include "ProxyCredentialDialog.h"

#include "CMvSkerrowApp.h"
#include "CMvSkerrowDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

std::function<bool(const QString&, const QString&, QString&, QString&)>& ProxyCredentialDialog::answerer() {
    // Empty until a caller assigns through the returned reference; while it is empty, ask goes on
    // to the dialog.
    static std::function<bool(const QString&, const QString&, QString&, QString&)> answer;
    return answer;
}

ProxyCredentialDialog::ProxyCredentialDialog(const QString& message, const QString& caption, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("MvSkerrowProxyCredentials"));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(message, this);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* form = new QFormLayout;
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("user"));
    m_user->setMaxLength(MaxUserLength);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setMaxLength(MaxPasswordLength);
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User name:"), m_user);
    form->addRow(QStringLiteral("Password:"), m_password);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_user->setFocus();
}

bool ProxyCredentialDialog::ask(const QString& host, const QString& realm, QString& user, QString& password) {
    if (answerer())
        return answerer()(host, realm, user, password);
    // Widgets need a QApplication; with a plain QCoreApplication, or no application at all,
    // creating the dialog would abort the program.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    CMvSkerrowApp* app = CMvSkerrowApp::instance();
    auto text = [app](int id) { return app ? app->resources().string(id) : QString(); };
    // The two-argument arg fills both places in one pass, so a "%1" inside host is not replaced by
    // realm.
    const QString message = realm.isEmpty() ? text(10211).arg(host) : text(10212).arg(host, realm);
    ProxyCredentialDialog dialog(message, text(10213), app ? app->mainWindow() : nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    user = dialog.m_user->text();
    password = dialog.m_password->text();
    dialog.m_user->clear();
    dialog.m_password->clear();
    return true;
}
