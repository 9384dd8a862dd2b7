#pragma once

#include <QString>

// One plug-in library found: its full path and, once loaded, its handle.
class CPluginInfo {
public:
    explicit CPluginInfo(const QString& path) : m_path(path) {}
    virtual ~CPluginInfo() = default;
    QString path() const { return m_path; }
    void* module() const { return m_module; }
    void setModule(void* module) { m_module = module; }

private:
    QString m_path;
    void* m_module = nullptr;
};
