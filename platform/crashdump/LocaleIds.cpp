#include "crashdump/LocaleIds.h"

#include <QHash>

namespace {

struct Entry {
    const char* name;
    uint32_t id;
};

// Specific locales; their identifiers are fixed by Windows and never change.
const Entry kEntries[] = {
    {"ar-sa", 1025}, {"bg-bg", 1026}, {"ca-es", 1027}, {"zh-tw", 1028}, {"cs-cz", 1029}, {"da-dk", 1030},
    {"de-de", 1031}, {"el-gr", 1032}, {"en-us", 1033}, {"fi-fi", 1035}, {"fr-fr", 1036}, {"he-il", 1037},
    {"hu-hu", 1038}, {"is-is", 1039}, {"it-it", 1040}, {"ja-jp", 1041}, {"ko-kr", 1042}, {"nl-nl", 1043},
    {"nb-no", 1044}, {"pl-pl", 1045}, {"pt-br", 1046}, {"ro-ro", 1048}, {"ru-ru", 1049}, {"hr-hr", 1050},
    {"sk-sk", 1051}, {"sv-se", 1053}, {"th-th", 1054}, {"tr-tr", 1055}, {"id-id", 1057}, {"uk-ua", 1058},
    {"sl-si", 1060}, {"et-ee", 1061}, {"lv-lv", 1062}, {"lt-lt", 1063}, {"vi-vn", 1066}, {"hi-in", 1081},
    {"ms-my", 1086}, {"zh-cn", 2052}, {"de-ch", 2055}, {"en-gb", 2057}, {"es-mx", 2058}, {"fr-be", 2060},
    {"it-ch", 2064}, {"nl-be", 2067}, {"pt-pt", 2070}, {"sr-latn-rs", 9242}, {"zh-hk", 3076}, {"de-at", 3079},
    {"en-au", 3081}, {"es-es", 3082}, {"fr-ca", 3084}, {"zh-sg", 4100}, {"en-ca", 4105}, {"fr-ch", 4108},
    {"en-nz", 5129}, {"en-ie", 6153}, {"en-za", 7177}, {"en-in", 16393},
};

const QHash<QString, uint32_t>& table() {
    static const QHash<QString, uint32_t> ids = [] {
        QHash<QString, uint32_t> map;
        for (const Entry& e : kEntries) map.insert(QString::fromLatin1(e.name), e.id);
        return map;
    }();
    return ids;
}

}  // namespace

uint32_t LocaleIds::fromName(const QString& name) {
    QString key = name.trimmed().toLower();
    key.replace(QLatin1Char('_'), QLatin1Char('-'));
    return table().value(key, 0);
}
