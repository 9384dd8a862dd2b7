#pragma once

#include "WinHelper.h"

#include <cstdint>

// The updater's side of the hand-off with the service, through named
// mutexes: the service holds the service-idle mutex while the installer must
// wait; the updater creates the download-complete mutex once the installer
// is downloaded and verified, which the service looks for; the service then
// releases the service-idle mutex and the updater, waiting for it, takes it.
// Both mutexes stay held by this object (and so until the process ends).
// Every wait is bounded: a service that never lets go ends the hand-off as a
// failure instead of keeping the updater forever.
class ServiceHandOff {
public:
    static const char* const ServiceIdleMutexName;
    static const char* const DownloadCompleteMutexName;

    // Checks that the service waits for an update (its mutex exists) and
    // announces the download (creates the download-complete mutex). False,
    // with the reason logged, when the service mutex is missing or the
    // download-complete mutex cannot be created or exists already.
    bool prepareServiceHandOff();
    // Waits up to timeoutMs until this process owns the service-idle mutex.
    // False, logged, when the mutex is gone, the wait fails, times out or
    // finds the mutex abandoned (the service ended while holding it).
    bool waitForServiceIdle(std::uint32_t timeoutMs);

private:
    // Opens the service-idle mutex, logging the refusal; null on failure.
    static WinHelper::MutexHandle openServiceMutex();

    WinHelper::MutexHandle m_downloadComplete;
    WinHelper::MutexHandle m_serviceIdle;
};
