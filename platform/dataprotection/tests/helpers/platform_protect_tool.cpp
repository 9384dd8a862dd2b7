// Test helper: protects its argument for the calling account with the entropy
// "tool-entropy" and prints the blob as Base64.
// Usage: platform_protect_tool protect <text>
#include "dataprotection/DataProtection.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "protect") != 0) {
        std::fprintf(stderr, "usage: platform_protect_tool protect <text>\n");
        return 2;
    }
    QByteArray blob;
    QString error;
    if (!DataProtection::protect(QByteArray(argv[2]), QByteArrayLiteral("tool-entropy"), blob,
                                 DataProtection::Scope::CurrentUser, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", blob.toBase64().constData());
    return 0;
}
