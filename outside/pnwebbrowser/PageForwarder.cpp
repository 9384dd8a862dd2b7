#include "PageForwarder.h"

#include "CallResult.h"
#include "JsonText.h"
#include "OriginPolicy.h"

#include <QWebEnginePage>

using namespace Melverin::BrowserComponents;

PageForwarder::PageForwarder(const QString& objectName, QWebEnginePage* page, const OriginPolicy* policy)
    : m_objectName(objectName), m_page(page), m_policy(policy) {}

CallResult PageForwarder::invoke(JsonRpcProxy*, const char* functionName, const char* params) {
    if (!functionName)
        return CallResult::createFailureResult(Failure, nullptr);
    if (!m_page)
        return CallResult::createFailureResult(Unavailable, nullptr);
    if (!m_policy->allows(m_page->url()))
        return CallResult::createFailureResult(Unavailable, "The page may not be called by the application.");
    Json::Value value;
    if (params && !JsonText::parse(params, &value))
        return CallResult::createFailureResult(Failure, nullptr);
    const std::string name =
        JsonText::compact(Json::Value(m_objectName.toStdString() + "." + functionName));
    const std::string detail = JsonText::compact(value);
    m_page->runJavaScript(QStringLiteral("window.__pn_event && window.__pn_event(%1, %2);")
                              .arg(QString::fromStdString(name).trimmed(), QString::fromStdString(detail).trimmed()));
    return CallResult::createSuccessResult(nullptr);
}
