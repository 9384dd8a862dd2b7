#include "enums/SetupEnums.h"

namespace Setup {

namespace {

const wchar_t* const kStateNames[24] = {
    L"INSTALLSTATE_UNKNOWN", L"INSTALLSTATE_NOT_INSTALLED", L"INSTALLSTATE_INSTALLED", L"INSTALLSTATE_BLOCKED",
    L"INSTALLSTATE_ANOTHER_VERSION_INSTALLED", L"INSTALLSTATE_HIGHER_VERSION_INSTALLED", L"INSTALLSTATE_SKIP_INSTALL",
    L"INSTALLSTATE_NOT_INSTALL", L"INSTALLSTATE_INSTALL", L"INSTALLSTATE_ADMIN_INSTALL",
    L"INSTALLSTATE_NOT_ADMIN_INSTALL", L"INSTALLSTATE_CANT_INSTALL", L"INSTALLSTATE_UPDATE",
    L"INSTALLSTATE_REINSTALL", L"INSTALLSTATE_REPAIR", L"INSTALLSTATE_UNINSTALL", L"INSTALLSTATE_INSTALLING",
    L"INSTALLSTATE_UNINSTALLING", L"INSTALLSTATE_FAILED", L"INSTALLSTATE_DEPLOYMENT_CREATED",
    L"INSTALLSTATE_DEPLOYMENT_FAILED", L"INSTALLSTATE_ROLLBACK", L"INSTALLSTATE_ROLLBACK_SUCCEEDED",
    L"INSTALLSTATE_ROLLBACK_FAILED",
};

const wchar_t* const kMessageNames[33] = {
    L"SETUP_START", L"SETUP_END", L"INSTALL_START", L"INSTALLING", L"INSTALL_END", L"START_TIMER", L"END_TIMER",
    L"INFO", L"ACTIONSTART", L"ACTIONTEXT", L"ACTIONDATA", L"COMMONDATA", L"PROGRESS", L"DOWNLOAD_START",
    L"DOWNLOAD_END", L"DOWNLOAD_PROGRESS", L"INSTALL_SWARMLET", L"DOWNLOAD_PAUSE", L"DOWNLOAD_PLAY",
    L"DOWNLOAD_ERROR", L"DOWNLOAD_BUSY", L"DOWNLOAD_INIT", L"USER_CANCELLING", L"USER_CANCELLED", L"FATALEXIT",
    L"ERROR", L"WARNING", L"USER", L"OUTOFDISKSPACE", L"FILESINUSE", L"RMFILESINUSE",
    L"DLG_DOWNLOAD_LOSTCONNECTION", L"DLG_OUTOFDISK",
};

}  // namespace

std::wstring installStateName(int state)
{
    if (state >= 0 && state < 24) return kStateNames[state];
    return L"INSTALLSTATE_" + std::to_wstring(state);
}

std::wstring installMessageName(int type)
{
    if (type >= 0 && type <= 32) return std::wstring(kMessageNames[type]) + L"; ";
    return L"UNKNOWNMSG; ";
}

std::wstring launchModeText(int mode)
{
    switch (mode) {
    case SETUPMODE_INSTALL:
    case SETUPMODE_MAINTENANCE:
    case SETUPMODE_REMOVE: return L"STANDALONE";
    case SETUPMODE_DEPLOYMENT:
    case SETUPMODE_DEPLOYMENT_ALTERNATE:
    case SETUPMODE_MODIFY_DEPLOYMENT: return L"DEPLOYMENT";
    case SETUPMODE_TOOLS: return L"TOOLS";
    default: return std::wstring();
    }
}

bool isDeploymentMode(int mode)
{
    return mode == SETUPMODE_DEPLOYMENT || mode == SETUPMODE_DEPLOYMENT_ALTERNATE || mode == SETUPMODE_MODIFY_DEPLOYMENT;
}

bool isMaintenanceMode(int mode)
{
    return mode == SETUPMODE_MAINTENANCE || mode == SETUPMODE_REMOVE;
}

std::wstring installTypeName(int type)
{
    if (type == INSTALLTYPE_MINIMAL) return L"Minimal";
    if (type == INSTALLTYPE_CUSTOM) return L"Custom";
    return L"Typical";
}

std::wstring installLevelText(int type)
{
    return type == INSTALLTYPE_MINIMAL ? L"1" : L"3";
}

}  // namespace Setup
