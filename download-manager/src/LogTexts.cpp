#include "LogTexts.h"

std::wstring LogTexts::messageText(uint32_t id) {
    switch (id) {
    case 1000: return L"open failure";
    case 1001: return L"download started";
    case 1002: return L"decompress started";
    case 1003: return L"unpackage started";
    case 1004: return L"network disconnected";
    case 1005: return L"network connecting";
    case 1006: return L"network connected";
    case 1007: return L"server not response";
    case 1008: return L"network error";
    case 1009: return L"download completed";
    case 1010: return L"decompress completed";
    case 1011: return L"unpackage completed";
    case 1012: return L"decompress aborted";
    case 1013: return L"out of disk space";
    case 1014: return L"decompress failed";
    case 1015: return L"unpackage failed";
    case 1016: return L"proxy need authentication";
    case 1017: return L"restore failed";
    case 1020: return L"general error";
    default: return std::wstring();
    }
}

uint32_t LogTexts::statusMessageId(uint32_t status) {
    switch (status) {
    case FetchorStatus::openFailed: return FetchorMessage::openFailure;
    case FetchorStatus::serverNotResponding: return FetchorMessage::serverNotResponding;
    case FetchorStatus::networkDisconnected: return FetchorMessage::networkDisconnected;
    case FetchorStatus::networkError: return FetchorMessage::networkError;
    case FetchorStatus::diskFull: return FetchorMessage::outOfDiskSpace;
    case FetchorStatus::networkConnecting: return FetchorMessage::networkConnecting;
    case FetchorStatus::proxyAuthentication: return FetchorMessage::proxyAuthentication;
    case FetchorStatus::restoreFailed: return FetchorMessage::restoreFailed;
    default: return FetchorMessage::generalError;
    }
}

std::wstring LogTexts::stateText(uint32_t state) {
    switch (static_cast<DownloadState>(state)) {
    case DownloadState::completed: return L"download completed";
    case DownloadState::pending: return L"download pending";
    case DownloadState::init: return L"download init";
    case DownloadState::play: return L"download play";
    case DownloadState::paused: return L"download paused";
    case DownloadState::completing: return L"download completing";
    case DownloadState::exiting: return L"download exiting";
    case DownloadState::aborting: return L"download aborting";
    case DownloadState::aborted: return L"download aborted";
    case DownloadState::removed: return L"download removed";
    }
    return std::wstring();
}
