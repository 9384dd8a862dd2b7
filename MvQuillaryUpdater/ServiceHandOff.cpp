/*
 * Coordinates with the service through two named mutexes. prepareServiceHandOff must come first:
 * it creates the download-complete mutex, the signal that lets the service give up the
 * service-idle mutex. waitForServiceIdle then waits for that second one. Each handle moves into a
 * member only on success, so a failed step leaves its member unset.
 */
#include "ServiceHandOff.h"

#include "UpdaterLog.h"

#include <string>

const char* const ServiceHandOff::ServiceIdleMutexName = "_SERVICEIDLEMUTEX_{BEC5458F-91DA-40B9-BE7F-3BF07D13C077}";
const char* const ServiceHandOff::DownloadCompleteMutexName =
    "_UPDATERDOWNLOADCOMPLETEMUTEX_{F5003946-7EAE-41F6-9D09-EF0B82CE9AB8}";

WinHelper::MutexHandle ServiceHandOff::openServiceMutex() {
    WinHelper::MutexHandle mutex = WinHelper::OpenMutexHelper(QString::fromLatin1(ServiceIdleMutexName));
    if (!mutex) {
        // Fetched before logging, so that writing the log cannot replace the code.
        const std::uint32_t error = WinHelper::lastError();
        if (error == WinHelper::ERROR_FILE_NOT_FOUND)
            logError("Service mutex not found.");
        else
            logError("Unable to open service mutex. Error: " + std::to_string(error));
    }
    return mutex;
}

bool ServiceHandOff::prepareServiceHandOff() {
    // 1.
    WinHelper::MutexHandle service = openServiceMutex();
    if (!service) return false;
    // 2.
    WinHelper::CloseHandleHelper(service);
    WinHelper::MutexHandle created = WinHelper::CreateMutexHelper(QString::fromLatin1(DownloadCompleteMutexName));
    if (!created) {
        logError("Unable to create download complete mutex.");
        return false;
    }
    if (WinHelper::lastError() == WinHelper::ERROR_ALREADY_EXISTS) {
        logError("The download complete mutex already exists. Quiting.");
        return false;
    }
    // 3.
    m_downloadComplete = std::move(created);
    return true;
}

bool ServiceHandOff::waitForServiceIdle(std::uint32_t timeoutMs) {
    // 1.
    WinHelper::MutexHandle service = openServiceMutex();
    if (!service) return false;
    // 2.
    logLine("Wating for service to become idle.");
    const std::uint32_t result = WinHelper::WaitForMutexHelper(service, timeoutMs);
    // 3.
    if (result == WinHelper::WAIT_TIMEOUT) {
        logError("The service did not become idle within " + std::to_string(timeoutMs / 1000) + " seconds.");
        return false;
    }
    if (result != WinHelper::WAIT_OBJECT_0) {
        logError("Wait failed on service mutex, or QMX has died. Error: " + std::to_string(WinHelper::lastError()));
        // An abandoned mutex still passes to the waiter, so it is given back before failing.
        if (result == WinHelper::WAIT_ABANDONED) WinHelper::ReleaseMutexHelper(service);
        return false;
    }
    // 4. Owned until the process ends.
    logLine("Wait finished. Service is idle now.");
    m_serviceIdle = std::move(service);
    return true;
}
