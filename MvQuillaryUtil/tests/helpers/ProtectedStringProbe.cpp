// Test helper: runs one ProtectedString call as this process's account.
//   protect TEXT     prints the protected string
//   unprotect BASE64 prints "text=<text>" and "error=<error>"
// Exits 0 when the call succeeded, 1 when it failed, 2 on bad arguments.
#include "ProtectedString.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2) return 2;
    QString error;
    if (args.at(0) == QLatin1String("protect")) {
        const QString blob = ProtectedString::protect(args.at(1), DataProtection::Scope::CurrentUser, &error);
        std::printf("%s\n", blob.toLatin1().constData());
        return blob.isEmpty() ? 1 : 0;
    }
    if (args.at(0) == QLatin1String("unprotect")) {
        const QString text = ProtectedString::unprotect(args.at(1), DataProtection::Scope::CurrentUser, &error);
        std::printf("text=%s\nerror=%s\n", text.toUtf8().constData(), error.toUtf8().constData());
        return error.isEmpty() ? 0 : 1;
    }
    return 2;
}
