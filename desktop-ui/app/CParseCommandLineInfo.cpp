#include "CParseCommandLineInfo.h"

void CParseCommandLineInfo::ParseParam(const QString& parameter) {
    QString word = parameter;
    if (word.startsWith(QLatin1Char('/')) || word.startsWith(QLatin1Char('-')))
        word = word.mid(1);
    if (word.compare(QLatin1String("tray"), Qt::CaseInsensitive) == 0)
        m_launchMode = Tray;
    else if (word.compare(QLatin1String("normal"), Qt::CaseInsensitive) == 0)
        m_launchMode = Normal;
    else if (word.compare(QLatin1String("postPurchase"), Qt::CaseInsensitive) == 0)
        m_launchMode = PostPurchase;
    else if (word.compare(QLatin1String("launchFromInstaller"), Qt::CaseInsensitive) == 0)
        m_launchFromInstaller = true;
}

void CParseCommandLineInfo::ParseAll(const QStringList& argumentsWithProgram) {
    for (int i = 1; i < argumentsWithProgram.size(); ++i)
        ParseParam(argumentsWithProgram.at(i));
}
