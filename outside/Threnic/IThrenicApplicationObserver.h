#pragma once

// What the host tells its observers, in this order. The fifth and ninth ask
// (true lets the host go on); the tenth comes when the host closes.
class IThrenicApplicationObserver {
public:
    virtual void OnApplicationStarted() = 0;
    virtual void OnWorkspaceLoaded() = 0;
    virtual void OnDocumentOpened() = 0;
    virtual void OnDocumentClosed() = 0;
    virtual bool OnQueryDocumentSave() = 0;
    virtual void OnDocumentSaved() = 0;
    virtual void OnApplicationActivated() = 0;
    virtual void OnApplicationDeactivated() = 0;
    virtual bool OnQueryClose() = 0;
    virtual void OnApplicationClosing() = 0;

protected:
    ~IThrenicApplicationObserver() = default;
};
