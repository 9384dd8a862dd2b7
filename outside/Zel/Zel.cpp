// Stand-in for the product-identifier component: returns the text of
// <ProgramData>/Melverin/Zel/packages.xml (empty when the file is missing).
#include "Zel.h"

#include "roots/KnownFolders.h"

#include <QFile>
#include <QString>

#include <vector>

namespace {
std::vector<char> g_text;  // the count, then the characters and a closing zero
}

extern "C" __attribute__((visibility("default"))) const char16_t* getZelPackage() {
    QFile file(KnownFolders::commonAppData() + QStringLiteral("/Melverin/Zel/packages.xml"));
    const QString xml = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    const uint32_t bytes = static_cast<uint32_t>(xml.size()) * 2;
    g_text.assign(sizeof(bytes) + bytes + 2, 0);
    std::memcpy(g_text.data(), &bytes, sizeof(bytes));
    std::memcpy(g_text.data() + sizeof(bytes), xml.utf16(), bytes);
    return reinterpret_cast<const char16_t*>(g_text.data() + sizeof(bytes));
}
