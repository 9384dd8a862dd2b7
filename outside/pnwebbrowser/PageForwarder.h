#pragma once
#include "ScriptableObject.h"

#include <QPointer>
#include <QString>

class OriginPolicy;
class QWebEnginePage;

// What the UI calls on the page ("MvSkerrow_Interop.loggedIn" and the
// like): the call is handed to the page as a DOM event named by the full
// function name, with the parameters as its detail, and answered at once.
// Pages of origins that may not reach the application hear nothing.
class PageForwarder : public Melverin::BrowserComponents::ScriptableObject {
public:
    PageForwarder(const QString& objectName, QWebEnginePage* page, const OriginPolicy* policy);
    Melverin::BrowserComponents::CallResult invoke(Melverin::BrowserComponents::JsonRpcProxy* proxy,
                                                   const char* functionName, const char* params) override;
    void release() override { delete this; }

private:
    QString m_objectName;
    QPointer<QWebEnginePage> m_page;
    const OriginPolicy* m_policy;
};
