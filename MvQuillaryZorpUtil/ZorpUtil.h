#pragma once

#include <cstdint>

// Setup milestones for the vendor's usage-data programme, recorded through the
// analytics library (Tallyx). Static functions over process-wide state; no
// locks: call from one thread at a time. Texts are zero-terminated wide
// strings (a null text counts as empty). Nothing is recorded, and bool
// functions return false, unless InitML succeeded; every failure is silent.
class ZorpUtil {
public:
    enum eSetupPhase { initialization = 0, configuration = 1, installation = 2 };

    // Starts the recorder with the configuration "<program folder>/Zel/zelconfig.xml";
    // logToFile also writes "Setup_Zorp.log" (UTF-16LE) in the temporary folder.
    static bool InitML(bool logToFile);
    // Reaches the setup waypoint and every product waypoint, stops the
    // library. True also when the recorder was not running.
    static bool ShutdownML();
    static void OnCrash();
    // The library's user id (owned by it); starts the recorder first when needed.
    static const wchar_t* GetTallyxUserId();

    // Events: each reaches its waypoint at once.
    static void wpSetupPhase(eSetupPhase phase, bool begin);
    static void wpDownloadSP();
    static void wpWarning(const wchar_t* message);
    static void DownloadBegin(const wchar_t* url);
    static void DownloadPause(const wchar_t* url);
    static void DownloadResume(const wchar_t* url);
    static void DownloadEnd(const wchar_t* url);
    static void DownloadCancel(const wchar_t* url);
    static void DownloadError(const wchar_t* url, const wchar_t* message, uint32_t code);
    static void DownloadFailEvent(const wchar_t* url, const wchar_t* message, uint32_t eventId);
    static void InstallBegin(const wchar_t* product);
    static void InstallEnd(const wchar_t* product);
    static void InstallCancel(const wchar_t* product);
    static void InstallError(const wchar_t* product, const wchar_t* message);

    // Attributes of the setup waypoint.
    static bool AddAttributeToSetup(const wchar_t* name, const wchar_t* value);
    static bool AddAttributeToSetup(const wchar_t* name, int32_t value);

    // States of the product's waypoint (one per product name, A-Z compared
    // without case), reached at shutdown.
    static bool AddConfiguredProperty(const wchar_t* product, const wchar_t* name, const wchar_t* value);
    static bool AddConfiguredProperty(const wchar_t* product, const wchar_t* name, int32_t value);
    static bool AddContent(const wchar_t* product, const wchar_t* contentName, const wchar_t* contentPath);
    static bool AddCustom(const wchar_t* product, const wchar_t* name, const wchar_t* value);
    static bool AddFeature(const wchar_t* product, const wchar_t* feature, int32_t action);
    static bool AddLang(const wchar_t* product, const wchar_t* language, int32_t downloaded);
    static bool AddNRData(const wchar_t* product, const wchar_t* name, const wchar_t* value);
    static bool AddNRData(const wchar_t* product, const wchar_t* name, int32_t value);
};
