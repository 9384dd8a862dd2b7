#pragma once

#include "IThrenicAddInInitializer.h"
#include "IThrenicApplicationObserver.h"

#include <QObject>

class WebServicesObserver;

// The add-in object's working part: reads the workspace settings, starts the
// sign-in libraries configured for the current product, saves the settings
// when the host closes, and holds the token workers.
class CThrenicWebServicesManagerImp : public QObject, public IThrenicApplicationObserver, public IThrenicAddInInitializer {
    Q_OBJECT
public:
    CThrenicWebServicesManagerImp();
    // Shuts down when still initialised.
    ~CThrenicWebServicesManagerImp() override;

    // Once: settings, sign-in UI library, observers, locale, configurations, restored sign-in. Always true.
    bool Initialize() override;

    void OnApplicationStarted() override {}
    void OnWorkspaceLoaded() override {}
    void OnDocumentOpened() override {}
    void OnDocumentClosed() override {}
    bool OnQueryDocumentSave() override { return true; }
    void OnDocumentSaved() override {}
    void OnApplicationActivated() override {}
    void OnApplicationDeactivated() override {}
    bool OnQueryClose() override { return true; }
    // The host closes: shutdown.
    void OnApplicationClosing() override { shutdown(); }

    int currentProduct() const { return m_product; }
    void setCurrentProduct(int product) { m_product = product; }
    bool ssoForAllUsers() const { return m_sso; }
    void setSsoForAllUsers(bool on) { m_sso = on; }
    bool oauth2Enabled() const { return m_oauth2; }

public slots:
    void RefreshTokenWorker();
    void RefreshOAuth2TokenWorker();
    void ValidateOAuth2TokenWorker();

private:
    void shutdown();
    void configure();

    int m_product = 1;
    bool m_oauth2 = true;
    bool m_sso = false;
    bool m_initialized = false;
    WebServicesObserver* m_observer = nullptr;
};
