// Stand-in for the product-identifier component: returns the text of
// <ProgramData>/Melverin/Zel/packages.xml (empty when the file is missing).
#include "Zel.h"

#include "roots/KnownFolders.h"

#include <QFile>
#include <QString>
#include <QXmlStreamReader>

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

namespace {
bool g_mrFlag = false;
std::vector<char> g_value;

const char16_t* keep(const QString& text)
{
    const uint32_t bytes = static_cast<uint32_t>(text.size()) * 2;
    g_value.assign(sizeof(bytes) + bytes + 2, 0);
    std::memcpy(g_value.data(), &bytes, sizeof(bytes));
    std::memcpy(g_value.data() + sizeof(bytes), text.utf16(), bytes);
    return reinterpret_cast<const char16_t*>(g_value.data() + sizeof(bytes));
}
}  // namespace

extern "C" __attribute__((visibility("default"))) void setMRFlag() { g_mrFlag = true; }

extern "C" __attribute__((visibility("default"))) const char16_t* getZelValue(const char16_t* configPath) {
    if (!configPath) return nullptr;
    const QString path = QString::fromUtf16(configPath, static_cast<int>(zelStringLength(configPath)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024) return nullptr;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Id")) {
            const QString mr = xml.attributes().value(QLatin1String("mr")).toString();
            const QString text = xml.readElementText().trimmed();
            return keep(g_mrFlag && !mr.isEmpty() ? mr : text);
        }
    }
    return nullptr;
}
