#include "XmlNavigator.h"

#include <QTextStream>
#include <QXmlStreamReader>

bool XmlNavigator::setContent(const QString& text) {
    m_document = QDomDocument();
    m_current = QDomNode();
    m_saved.clear();
    if (text.size() > MaxBytes) return false;
    // A first pass bounds the nesting before the tree is built.
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > MaxDepth) return false;
        if (token == QXmlStreamReader::EndElement) --depth;
        if (token == QXmlStreamReader::DTD) return false;  // no document types, no entities
    }
    if (reader.hasError()) return false;
    QDomDocument document;
    if (!document.setContent(text)) return false;
    m_document = document;
    m_current = m_document.documentElement();
    return true;
}

QString XmlNavigator::currentElementText() const {
    if (!m_current.isElement()) return {};
    QString out;
    QTextStream stream(&out);
    m_current.save(stream, 4);
    stream.flush();
    return out;
}

bool XmlNavigator::navigate(const QString& rawPath) {
    QString path = rawPath.trimmed();
    if (path.isEmpty()) return true;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QDomNode node = m_current;
    if (path.startsWith(QLatin1Char('/'))) {
        node = m_document.documentElement();
        if (!parts.isEmpty() && parts.first() == node.nodeName()) parts.removeFirst();
    }
    for (const QString& part : parts) {
        const QDomElement child = node.firstChildElement(part);
        if (child.isNull()) return false;
        node = child;
    }
    m_current = node;
    return true;
}

QString XmlNavigator::elementText(const QString& path) {
    push();
    const QString text = navigate(path) ? currentElementText() : QString();
    pop();
    return text;
}

void XmlNavigator::push() { m_saved.push_back(m_current); }

void XmlNavigator::pop() {
    if (m_saved.empty()) return;
    m_current = m_saved.back();
    m_saved.pop_back();
}
