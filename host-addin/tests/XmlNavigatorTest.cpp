// XmlNavigator: paths, the saved-node stack and the bounds on input.
#include "XmlNavigator.h"

#include <gtest/gtest.h>

namespace {
// Checks how XmlNavigator moves through a small document, what text it gives for elements, and
// which input it refuses. The navigator holds a current node: setContent() starts it at the root
// element, navigate() moves it, and elementText() looks elsewhere without moving it. The document
// has two B elements, told apart by id, to show which of several equal names is taken.
const char* const kDocument =
    "<Root><A><B id=\"1\"/><B id=\"2\"/></A><C><D>text</D></C><EntitlementList><E/></EntitlementList></Root>";

QString nameOf(const XmlNavigator& n) { return n.currentNode().nodeName(); }
}  // namespace

TEST(XmlNavigator, PathsMoveAsTheRulesSay) {
    const struct {
        const char* start;  // relative path to move to first
        const char* path;
        bool result;
        const char* current;  // name of the current node afterwards
    } table[] = {
        {"", "   ", true, "Root"},           {"", "A/B", true, "B"},          {"", "A\\B", true, "B"},
        {"", "/Root/C/D", true, "D"},        {"C", "/A", true, "A"},          {"C", "/Root", true, "Root"},
        {"", "//A///B//", true, "B"},        {"", "A/Missing", false, "Root"}, {"C", "D/Nothing", false, "C"},
        {"", "B", false, "Root"},            {"C", "A", false, "C"},          {"", " EntitlementList ", true, "EntitlementList"},
    };
    for (const auto& row : table) {
        XmlNavigator n;
        ASSERT_TRUE(n.setContent(kDocument));
        ASSERT_TRUE(n.navigate(row.start));
        EXPECT_EQ(n.navigate(row.path), row.result) << row.start << " | " << row.path;
        EXPECT_EQ(nameOf(n), row.current) << row.start << " | " << row.path;
    }
}

TEST(XmlNavigator, ElementTextLeavesTheCurrentNodeWhereItWas) {
    XmlNavigator n;
    ASSERT_TRUE(n.setContent(kDocument));
    ASSERT_TRUE(n.navigate("C"));
    // The text is written out anew with a four-blank indent and a closing line feed, not cut from
    // the source.
    EXPECT_EQ(n.elementText("D"), "    <D>text</D>\n");
    EXPECT_EQ(nameOf(n), "C");
    EXPECT_EQ(n.elementText("Nothing"), "");
    EXPECT_EQ(nameOf(n), "C");
    EXPECT_EQ(n.elementText("/A/B"), "    <B id=\"1\"/>\n") << "the first of the same name";
}

// No document was ever set here; each call must still return a plain empty or false result.
TEST(XmlNavigator, CurrentElementTextIsEmptyWithoutAnElement) {
    XmlNavigator n;
    EXPECT_EQ(n.currentElementText(), "");
    EXPECT_FALSE(n.navigate("A"));
    EXPECT_EQ(n.elementText("A"), "");
}

TEST(XmlNavigator, RefusesBrokenDeepOrTypedDocuments) {
    // deep nests one element more than MaxDepth and fits exactly MaxDepth, so the two pin the
    // limit as inclusive.
    QString deep;
    for (int i = 0; i < XmlNavigator::MaxDepth + 1; ++i) deep += "<a>";
    for (int i = 0; i < XmlNavigator::MaxDepth + 1; ++i) deep += "</a>";
    QString fits;
    for (int i = 0; i < XmlNavigator::MaxDepth; ++i) fits += "<a>";
    for (int i = 0; i < XmlNavigator::MaxDepth; ++i) fits += "</a>";
    const struct {
        QString text;
        bool accepted;
    } table[] = {
        {"", false},
        {"plain text", false},
        {"<a><b></a>", false},
        {"<a/><b/>", false},
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false},
        {deep, false},
        {fits, true},
        {QString(XmlNavigator::MaxBytes + 1, 'x'), false},
        {"<?xml version=\"1.0\"?><a/>", true},
    };
    for (const auto& row : table) {
        XmlNavigator n;
        // Cut to 60 characters because the oversized rows would flood the failure message.
        EXPECT_EQ(n.setContent(row.text), row.accepted) << row.text.left(60).toStdString();
        if (!row.accepted) {
            EXPECT_EQ(n.currentElementText(), "");
        }
    }
}
