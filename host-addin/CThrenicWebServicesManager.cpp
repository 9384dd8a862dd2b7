/*
 * Holds the process's single add-in object, which owns the working part that the host initialises.
 */
#include "CThrenicWebServicesManager.h"

#include "CThrenicApplication.h"
#include "CThrenicWebServicesManagerImp.h"

namespace {
CThrenicWebServicesManager* g_instance = nullptr;
}

CThrenicWebServicesManager::CThrenicWebServicesManager() : m_imp(new CThrenicWebServicesManagerImp) {}

// Defined here, where the working part is a complete type, as unique_ptr needs for deleting it.
CThrenicWebServicesManager::~CThrenicWebServicesManager() = default;

CThrenicWebServicesManager* CThrenicWebServicesManager::GetInstance() {
    if (!g_instance) {
        // Stored before the host is told, so a nested GetInstance call finds this object instead
        // of creating a second.
        g_instance = new CThrenicWebServicesManager;
        CThrenicApplication::GetInstance()->SetAddInInitializer(L"ID_ThrenicWebServicesAddIn", g_instance->imp());
    }
    return g_instance;
}
