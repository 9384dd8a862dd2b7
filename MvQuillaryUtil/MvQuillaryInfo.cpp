/*
 * Defines the suite's identity texts; only the version is not const, because AppSettings replaces
 * it at run time.
 */
#include "MvQuillaryInfo.h"

const QString MvQuillaryInfo::AppId = QStringLiteral("MvQuillary");
const QString MvQuillaryInfo::ApplicationName = QStringLiteral("Melverin Quillary");
const QString MvQuillaryInfo::CompanyName = QStringLiteral("Melverin");
QString MvQuillaryInfo::ApplicationVersion = QStringLiteral("7.0.7.232");
