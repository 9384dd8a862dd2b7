#include "CUiCrashHandler.h"

#include "SuiteConfig.h"
#include "crashdump/CrashHandler.h"
#include "crashdump/LocaleIds.h"
#include "registry/Registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <sys/resource.h>

namespace {
CUiCrashHandler* g_handler = nullptr;

quint32 readDWord(const Registry& r, const QString& key, const QString& name) {
    quint32 n = 0;
    return r.readDWord(key, name, n) == Registry::Status::Ok ? n : 0;
}
quint64 readQWord(const Registry& r, const QString& key, const QString& name) {
    quint64 n = 0;
    return r.readQWord(key, name, n) == Registry::Status::Ok ? n : 0;
}
quint64 cpuTimeOfProcess() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    auto hundredNs = [](const timeval& t) { return quint64(t.tv_sec) * 10000000ull + quint64(t.tv_usec) * 10ull; };
    return hundredNs(usage.ru_utime) + hundredNs(usage.ru_stime);
}
}  // namespace

void CUiCrashHandler::install(const QString& displayName, const QString& productVersion, const QString& locale) {
    if (g_handler)
        return;
    g_handler = new CUiCrashHandler(displayName, productVersion, locale);
    int error = 0;
    CrashHandler::install(error);
    g_handler->refreshPlan();
}

CUiCrashHandler* CUiCrashHandler::instance() {
    return g_handler;
}

void CUiCrashHandler::destroyInstance() {
    delete g_handler;
    g_handler = nullptr;
}

CUiCrashHandler::CUiCrashHandler(const QString& displayName, const QString& productVersion, const QString& locale)
    : m_folder(QCoreApplication::applicationDirPath()),
      m_displayName(displayName),
      m_version(productVersion),
      m_locale(locale),
      m_lcid(LocaleIds::fromName(locale)),
      m_key(QStringLiteral("Software\\Melverin\\Melverin Trellium\\") + productVersion),
      m_startMs(QDateTime::currentMSecsSinceEpoch()) {
    Registry registry(Registry::Hive::CurrentUser);
    m_crashCount = readDWord(registry, m_key, QStringLiteral("crashCount"));
    m_startCount = readDWord(registry, m_key, QStringLiteral("SessionStartCount"));
    m_cleanCount = readDWord(registry, m_key, QStringLiteral("SessionCleanCloseCount"));
    m_storedCpu = readQWord(registry, m_key, QStringLiteral("uptime"));
    m_storedWall = readQWord(registry, m_key, QStringLiteral("calUptime"));
    // The previous session that never closed ended in a crash.
    if (readDWord(registry, m_key, QStringLiteral("SessionOpen")) == 1) {
        ++m_crashCount;
        registry.writeDWord(m_key, QStringLiteral("crashCount"), m_crashCount);
    }
    updateTimes();
    ++m_startCount;
    registry.writeDWord(m_key, QStringLiteral("SessionStartCount"), m_startCount);
    registry.writeDWord(m_key, QStringLiteral("SessionOpen"), 1);
    m_refresh.setInterval(30000);
    QObject::connect(&m_refresh, &QTimer::timeout, [this] { refreshPlan(); });
    m_refresh.start();
}

void CUiCrashHandler::updateTimes() {
    const qint64 sessionMs = QDateTime::currentMSecsSinceEpoch() - m_startMs;
    m_cpu = m_storedCpu + cpuTimeOfProcess();
    m_wall = m_storedWall + quint64(sessionMs > 0 ? sessionMs : 0) * 10000ull;
    m_sessionSeconds = sessionMs / 1000;
}

QString CUiCrashHandler::dumpPath() const {
    return QDir::temp().absoluteFilePath(QStringLiteral("app_minidump.dmp"));
}

QStringList CUiCrashHandler::buildArguments() const {
    // The counters the crash will leave: one more crash.
    const QString element =
        QStringLiteral("<ProductInformation name=\"%1\" build_version=\"%2\" registry_version=\"7.0\" "
                       "registry_localeID=\"%3\" uptime=\"%4\" session_start_count=\"%5\" "
                       "session_clean_close_count=\"%6\" current_session_length=\"%7\"  />")
            .arg(m_displayName.toHtmlEscaped(), m_version.toHtmlEscaped())
            .arg(m_lcid)
            .arg(m_cpu)
            .arg(m_startCount)
            .arg(m_cleanCount)
            .arg(m_sessionSeconds);
    const QString server =
        SuiteConfig::value(QStringLiteral("UI/CrashReportServer"), QStringLiteral("https://errors.melverin.com/report"))
            .toString();
    return {QStringLiteral("/APPXML"), element,
            QStringLiteral("/APPLOCALEID"), QString::number(m_lcid),
            QStringLiteral("/DMP"), dumpPath(),
            QStringLiteral("/ZELTOKEN"), m_folder + QStringLiteral("/Zel/zelconfig.xml"),
            QStringLiteral("/CADSETTINGSPATH"), QStringLiteral("SOFTWARE\\Melverin\\Melverin Trellium\\Draftwarden\\Wrenfold"),
            QStringLiteral("/CALUPTIME"), QString::number(m_wall),
            QStringLiteral("/COUNT"), QString::number(m_crashCount + 1),
            QStringLiteral("/APPICON"), m_folder + QLatin1Char('/') + m_locale + QStringLiteral("/MvSkerrowRes.json"),
            QStringLiteral("/APPICONID"), QStringLiteral("10101"),
            QStringLiteral("/OPENGL"),
            QStringLiteral("/SERVER"), server};
}

void CUiCrashHandler::refreshPlan() {
    updateTimes();
    CrashHandler::Plan plan;
    plan.dumpFile = dumpPath();
    plan.reporter = m_folder + QStringLiteral("/faultpost");
    plan.reporterArguments = buildArguments();
    // The value after "/DMP" is left empty when the dump could not be
    // written: another account's file at that name in a shared temporary
    // folder is never offered to the sender.
    plan.dumpArgument = int(plan.reporterArguments.indexOf(QStringLiteral("/DMP"))) + 1;
    int error = 0;
    CrashHandler::setPlan(plan, error);
}

void CUiCrashHandler::recordCleanClose() {
    updateTimes();
    Registry registry(Registry::Hive::CurrentUser);
    registry.writeQWord(m_key, QStringLiteral("uptime"), m_cpu);
    registry.writeQWord(m_key, QStringLiteral("calUptime"), m_wall);
    ++m_cleanCount;
    registry.writeDWord(m_key, QStringLiteral("SessionCleanCloseCount"), m_cleanCount);
    registry.writeDWord(m_key, QStringLiteral("SessionOpen"), 0);
}
