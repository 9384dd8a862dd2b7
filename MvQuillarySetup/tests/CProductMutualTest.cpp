#include "MessageSink.h"
#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

struct MutualRow {
    const char* name;
    std::vector<std::string> links;  // "A>B": B is a prerequisite of A; "A~B": a shared requisite
    std::string installed;           // products installed in some version
    std::string expected;            // GetMutuallyDependentProductList of A
};

}  // namespace

// The products that need A while A needs them the same way (both
// prerequisites, or both shared requisites), not installed in any version.
TEST(CProductMutualTest, MutuallyDependentProductsNeedEachOtherTheSameWay)
{
    const std::vector<MutualRow> rows = {
        {"prerequisites of each other", {"A>B", "B>A", "A>C"}, "", "B"},
        {"shared requisites of each other", {"A~B", "B~A", "C~A"}, "", "B"},
        {"one way only", {"A>B", "C~A"}, "", ""},
        {"needing each other in two ways", {"A>B", "B~A"}, "", ""},
        {"installed in some version", {"A>B", "B>A", "A~C", "C~A"}, "B", "C"},
    };
    for (const MutualRow& r : rows) {
        SCOPED_TRACE(r.name);
        MessageSink sink;
        StateSetupManager manager;
        std::map<char, std::unique_ptr<CProduct>> products;
        auto get = [&](char name) {
            auto& p = products[name];
            if (!p) {
                p = std::make_unique<CProduct>(&manager, nullptr);
                p->m_name = std::wstring(1, wchar_t(name));
                p->m_installState = Setup::INSTALLSTATE_NOT_INSTALLED;
                manager.list.push_back(p.get());
            }
            return p.get();
        };
        for (const std::string& l : r.links) {
            CProduct* a = get(l[0]);
            CProduct* b = get(l[2]);
            (l[1] == '>' ? a->m_prerequisites : a->m_sharedRequisites).push_back(b);
        }
        for (char c : r.installed) get(c)->m_installState = Setup::INSTALLSTATE_INSTALLED;
        CDependencyManager deps(&manager);
        std::vector<CProduct*> out;
        get('A')->GetMutuallyDependentProductList(out, get('A'));
        std::string names;
        for (const CProduct* p : out) names += char(p->m_name[0]);
        EXPECT_EQ(names, r.expected);
    }
}
