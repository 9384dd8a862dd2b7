/*
 * Stores two borrowed pointers; the QObject base gets no parent.
 */
#include "AnalyticsUtil.h"

AnalyticsUtil::AnalyticsUtil(QuillaryService* service, IPCManager* ipcManager)
    : QObject(nullptr), m_service(service), m_ipcManager(ipcManager) {}
