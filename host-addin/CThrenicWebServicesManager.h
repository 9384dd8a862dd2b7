#pragma once

#include <memory>

class CThrenicWebServicesManagerImp;

// The add-in object of ThrenicWebServices (one a process): created on first
// use and handed to the host as its initialiser "ID_ThrenicWebServicesAddIn".
class __attribute__((visibility("default"))) CThrenicWebServicesManager {
public:
    static CThrenicWebServicesManager* GetInstance();
    CThrenicWebServicesManagerImp* imp() { return m_imp.get(); }
    ~CThrenicWebServicesManager();

private:
    CThrenicWebServicesManager();
    std::unique_ptr<CThrenicWebServicesManagerImp> m_imp;
};
