/*
 * Answers the downloader's questions from plain fields that a test fills in beforehand, and
 * records what the downloader reports so the test can look at it afterwards. Progress messages go
 * through a mutex and the cancel flag is atomic, so a test can follow or cancel a download from
 * another thread.
 */
#pragma once

// A setup manager standing in for the web downloader's owner (tests and the
// download driver program).

#include "product/ISetupManager.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The web downloader's owner: folders and the progress messages it got.
struct WebHost : ISetupManager {
    std::wstring webFolder, sourceRoot, rootUrl;
    std::vector<CProduct*> installation;
    // Guards messages; mutable because the const types() locks it too.
    mutable std::mutex mutex;
    std::vector<std::pair<int, std::wstring>> messages;
    std::atomic<bool> cancelPending{false};
    bool startMarker = false, cancelMarker = false;
    std::vector<int> markers;

    std::wstring GetWebInstallFolder() const override { return webFolder; }
    std::wstring GetSourceRoot() const override { return sourceRoot; }
    std::wstring GetWebSourceRoot() const override { return sourceRoot; }
    std::wstring GetRootUrl() const override { return rootUrl; }
    bool IsWebInstall() const override { return true; }
    std::wstring BuildDownloadPath(const std::wstring& id, const std::wstring& sub) const override
    {
        // With webFolder "/w" and id "A" this gives "/w/Downloads/A", and with sub "x64"
        // "/w/Downloads/A/x64".
        std::wstring path = webFolder + L"/Downloads/" + id;
        if (!sub.empty()) path += L"/" + sub;
        return path;
    }
    void NotifyWebProgress(int type, const std::wstring& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.emplace_back(type, text);
    }
    unsigned DownloadMarker(int kind) override
    {
        markers.push_back(kind);
        return 0;
    }
    bool IsStartMarkerSent() const override { return startMarker; }
    void SetStartMarkerSent() override { startMarker = true; }
    bool IsCancelMarkerSent() const override { return cancelMarker; }
    void SetCancelMarkerSent() override { cancelMarker = true; }
    bool IsCancelPending() const override { return cancelPending; }
    void SetCancelRequested(bool on) override
    {
        // Only clearing is acted on. To request a cancel, a test sets cancelPending directly.
        if (!on) cancelPending = false;
    }
    std::vector<CProduct*> GetInstallationListCopy() const override { return installation; }
    std::vector<int> types() const
    {
        // Returns a copy in order of arrival, so the caller needs no lock to read it.
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> out;
        for (const auto& m : messages) out.push_back(m.first);
        return out;
    }
};

