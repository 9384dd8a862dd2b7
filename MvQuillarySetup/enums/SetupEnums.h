#pragma once

#include <string>

// The setup engine's enumerations. Values are stored and passed as 32-bit
// integers to the integration library and written to logs: never renumber.
namespace Setup {

// Install state, install action and admin (deployment) action of a product.
enum tagINSTALLSTATE {
    INSTALLSTATE_UNKNOWN = 0,
    INSTALLSTATE_NOT_INSTALLED = 1,
    INSTALLSTATE_INSTALLED = 2,
    INSTALLSTATE_BLOCKED = 3,
    INSTALLSTATE_ANOTHER_VERSION_INSTALLED = 4,
    INSTALLSTATE_HIGHER_VERSION_INSTALLED = 5,
    INSTALLSTATE_SKIP_INSTALL = 6,
    INSTALLSTATE_NOT_INSTALL = 7,
    INSTALLSTATE_INSTALL = 8,
    INSTALLSTATE_ADMIN_INSTALL = 9,
    INSTALLSTATE_NOT_ADMIN_INSTALL = 10,
    INSTALLSTATE_CANT_INSTALL = 11,
    INSTALLSTATE_UPDATE = 12,
    INSTALLSTATE_REINSTALL = 13,
    INSTALLSTATE_REPAIR = 14,
    INSTALLSTATE_UNINSTALL = 15,
    INSTALLSTATE_INSTALLING = 16,
    INSTALLSTATE_UNINSTALLING = 17,
    INSTALLSTATE_FAILED = 18,
    INSTALLSTATE_DEPLOYMENT_CREATED = 19,
    INSTALLSTATE_DEPLOYMENT_FAILED = 20,
    INSTALLSTATE_ROLLBACK = 21,
    INSTALLSTATE_ROLLBACK_SUCCEEDED = 22,
    INSTALLSTATE_ROLLBACK_FAILED = 23,
    INSTALLSTATE_SKIPPED = 24,  // set only by the install for a product it skips; no log name
};

// The type of every message posted to the progress callbacks and the caller.
enum tagINSTALLMESSAGE {
    SETUP_START = 0, SETUP_END = 1, INSTALL_START = 2, INSTALLING = 3, INSTALL_END = 4, START_TIMER = 5,
    END_TIMER = 6, INFO = 7, ACTIONSTART = 8, ACTIONTEXT = 9, ACTIONDATA = 10, COMMONDATA = 11, PROGRESS = 12,
    DOWNLOAD_START = 13, DOWNLOAD_END = 14, DOWNLOAD_PROGRESS = 15, INSTALL_SWARMLET = 16, DOWNLOAD_PAUSE = 17,
    DOWNLOAD_PLAY = 18, DOWNLOAD_ERROR = 19, DOWNLOAD_BUSY = 20, DOWNLOAD_INIT = 21, USER_CANCELLING = 22,
    USER_CANCELLED = 23, FATALEXIT = 24, ERROR = 25, WARNING = 26, USER = 27, OUTOFDISKSPACE = 28,
    FILESINUSE = 29, RMFILESINUSE = 30, DLG_DOWNLOAD_LOSTCONNECTION = 31, DLG_OUTOFDISK = 32,
};

enum tagSETUPMODE {
    SETUPMODE_NONE = 0,
    SETUPMODE_INSTALL = 1,
    SETUPMODE_MAINTENANCE = 2,
    SETUPMODE_REMOVE = 3,
    SETUPMODE_DEPLOYMENT = 4,
    SETUPMODE_DEPLOYMENT_ALTERNATE = 5,
    SETUPMODE_MODIFY_DEPLOYMENT = 6,
    SETUPMODE_TOOLS = 7,
};

enum tagUILEVEL { UILEVEL_QUIET = 1, UILEVEL_BASIC = 2, UILEVEL_FULL = 3 };

enum tagINSTALLTYPE { INSTALLTYPE_MINIMAL = 1, INSTALLTYPE_TYPICAL = 3, INSTALLTYPE_CUSTOM = 5 };

enum tagPATCHSTATE { PATCHSTATE_NONE = 0, PATCHSTATE_LOCKED = 3, PATCHSTATE_MERGED = 5 };

// Log name of an install state 0..23 ("INSTALLSTATE_INSTALLED"); a value
// outside that table gives "INSTALLSTATE_<value>" and is never looked up.
std::wstring installStateName(int state);
// Log name of a message type 0..32 followed by "; "; "UNKNOWNMSG; " otherwise.
std::wstring installMessageName(int type);
// "STANDALONE", "DEPLOYMENT" or "TOOLS"; empty for SETUPMODE_NONE or an unknown mode.
std::wstring launchModeText(int mode);
bool isDeploymentMode(int mode);   // 4, 5, 6
bool isMaintenanceMode(int mode);  // 2, 3
// MLVN_INSTALL_TYPE and INSTALLLEVEL of an install type (others behave as typical).
std::wstring installTypeName(int type);
std::wstring installLevelText(int type);

}  // namespace Setup
