#pragma once

#include <QDomDocument>
#include <QDomNode>
#include <QString>

#include <vector>

// An XML document with a current node and a stack of saved current nodes.
// Documents larger than MaxBytes or nested deeper than MaxDepth are refused
// (so the recursive writing of a node stays bounded).
class XmlNavigator {
public:
    static constexpr int MaxBytes = 8 * 1024 * 1024;
    static constexpr int MaxDepth = 256;

    // Parses text; the current node becomes the document element. False
    // (and an empty document) when it is no well-formed XML or too big.
    bool setContent(const QString& text);
    // The current node saved as XML with an indent of 4, or empty when it is not an element.
    QString currentElementText() const;
    // Moves along path (see the implementation's rules): empty after
    // trimming succeeds without moving; "/Root/A/B" is absolute (a first
    // part equal to the document element's name is dropped); "A/B" or
    // "A\\B" relative. Each part moves to the first child element of that
    // name; when one is missing the current node stays and the result is false.
    bool navigate(const QString& path);
    // The text of the element at path, the current node left where it was.
    QString elementText(const QString& path);
    void push();
    void pop();
    const QDomNode& currentNode() const { return m_current; }

private:
    QDomDocument m_document;
    QDomNode m_current;
    std::vector<QDomNode> m_saved;
};
