#pragma once
#include <QStringList>
#include <QUrl>

// Which pages may reach the UI's callable objects: pages whose origin is in
// the list ("https://host", "http://127.0.0.1:8080", "*.example.com" for a
// domain and its subdomains over HTTPS, "file:" for local files). The
// default list is the vendor's HTTPS site, local pages (127.0.0.1 and
// localhost, any port) and local files.
class OriginPolicy {
public:
    OriginPolicy();
    // Replaces the list (when given, the defaults no longer apply).
    void setAllowed(const QStringList& origins);
    bool allows(const QUrl& url) const;

private:
    QStringList m_allowed;
};
