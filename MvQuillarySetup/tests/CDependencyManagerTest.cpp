/*
 * Tests the dependency manager and the product methods that work with it: requisite searches,
 * install orders, the passing of install and admin actions, and the loading of requisites from a
 * setup INI. Most tests build a Graph from short link texts, put a CDependencyManager over its
 * manager, set states or actions on the products and compare what comes back. The list, sequence,
 * mode and deploymentKind fields of the manager set the situation. Several graphs hold cycles, so
 * a walk without a stop condition shows as a test that does not end.
 */
#include "MessageSink.h"
#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using S = Setup::tagINSTALLSTATE;

// A set of products named by letters with requisite links written as
// "A>B" (B is a prerequisite of A), "A+B" (postrequisite), "A~B" (shared).
class Graph {
public:
    // Each link is exactly three characters: product, kind, product. Another character in the
    // middle adds no link but still creates both products. Links are pushed in the order given,
    // which the expected install orders depend on.
    explicit Graph(const std::vector<std::string>& links)
    {
        for (const std::string& l : links) {
            CProduct* a = get(l[0]);
            CProduct* b = get(l[2]);
            if (l[1] == '>') a->m_prerequisites.push_back(b);
            if (l[1] == '+') a->m_postrequisites.push_back(b);
            if (l[1] == '~') a->m_sharedRequisites.push_back(b);
        }
    }
    // Products are created on first mention, so a test can also ask for a letter that no link
    // names. Each one is held by its own pointer, so the addresses already stored in requisite
    // lists stay valid while the map grows.
    CProduct* get(char name)
    {
        auto& p = m_products[name];
        if (!p) {
            p = std::make_unique<CProduct>(&manager, nullptr);
            p->m_name = std::wstring(1, wchar_t(name));
        }
        return p.get();
    }
    // Turns a product list into a text that a row can compare: the products C, B and A give "CBA".
    std::string names(const std::vector<CProduct*>& list) const
    {
        std::string out;
        for (const CProduct* p : list) out += char(p->m_name[0]);
        return out;
    }
    // Declared before the products, so it is destroyed after them; they hold its address.
    StateSetupManager manager;

private:
    std::map<char, std::unique_ptr<CProduct>> m_products;
};

// Transitive searches over chains, diamonds and cycles: every question ends,
// a product is never its own requisite, and a cycle that does not pass the
// origin ends too.
TEST(CDependencyManagerTest, SearchesEndOnChainsDiamondsAndCycles)
{
    // The question of a row is whether a needs b through links of one kind: 0 follows
    // prerequisites, 1 postrequisites and 2 shared requisites.
    struct Row {
        const char* name;
        std::vector<std::string> links;
        char a, b;
        int kind;
        bool expected;
    };
    const std::vector<Row> rows = {
        {"direct", {"A>B"}, 'A', 'B', 0, true},
        {"chain", {"A>B", "B>C", "C>D"}, 'A', 'D', 0, true},
        {"reverse of a chain", {"A>B", "B>C"}, 'C', 'A', 0, false},
        {"a product is not its own requisite", {"A>B", "B>A"}, 'A', 'A', 0, false},
        {"diamond", {"A>B", "A>C", "B>D", "C>D"}, 'A', 'D', 0, true},
        {"kinds do not mix", {"A>B", "B+C"}, 'A', 'C', 0, false},
        {"postrequisite chain", {"A+B", "B+C"}, 'A', 'C', 1, true},
        {"shared chain", {"A~B", "B~C"}, 'A', 'C', 2, true},
        {"mutual pair, absent target", {"X>Y", "Y>X", "Z>Z"}, 'X', 'Z', 0, false},
        {"loop below the origin", {"X>Y", "Y>W", "W>Y"}, 'X', 'Q', 0, false},
        {"loop below the origin, target behind it", {"X>Y", "Y>W", "W>Y", "W>T"}, 'X', 'T', 0, true},
        {"long cycle", {"A>B", "B>C", "C>D", "D>A"}, 'B', 'A', 0, true},
    };
    // The loops below the origin are the hard rows. From X the walk goes to Y, W and back to Y
    // without meeting X again, so stopping at the origin is not enough and visited products must
    // be remembered. The row with target T shows that the loop must not hide what lies behind it.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Graph g(r.links);
        CDependencyManager deps(&g.manager);
        EXPECT_EQ(g.manager.deps, &deps) << "it registers with its setup manager";
        // A target that no link names, such as Q, is created by this call and has no links, so the
        // answer must be false.
        EXPECT_EQ(deps.HasRequisite(r.kind, g.get(r.a), g.get(r.b)), r.expected);
    }
    Graph g({"A>B"});
    CDependencyManager deps(&g.manager);
    // A null target is answered with false. The next line passes A as the third argument as well,
    // and the search then gives false although the link A>B exists.
    EXPECT_FALSE(deps.HasPrerequisite(g.get('A'), nullptr));
    EXPECT_FALSE(deps.HasPrerequisite(g.get('A'), g.get('B'), g.get('A'))) << "the origin ends the search";
}

// Install orders: prerequisites and shared requisites first, postrequisites
// after, each product once; a cycle of "before" links is an error.
TEST(CDependencyManagerTest, InstallOrdersAndCycles)
{
    // roots holds one letter for each product asked for, and order the expected sequence. With ok
    // false the order stays unchecked and a product of the cycle must be reported instead.
    struct Row {
        const char* name;
        std::vector<std::string> links;
        std::string roots;
        bool ok;
        std::string order;
    };
    const std::vector<Row> rows = {
        {"single", {}, "A", true, "A"},
        {"chain", {"A>B", "B>C"}, "A", true, "CBA"},
        {"diamond", {"A>B", "A>C", "B>D", "C>D"}, "A", true, "DBCA"},
        {"shared before, post after", {"A~S", "A>P", "A+Z"}, "A", true, "PSAZ"},
        {"two roots share a requisite", {"A>C", "B>C"}, "AB", true, "CAB"},
        {"mutual postrequisites", {"A+B", "B+A"}, "A", true, "AB"},
        {"prerequisite cycle", {"A>B", "B>A"}, "A", false, ""},
        {"long cycle", {"A>B", "B>C", "C>A"}, "A", false, ""},
        {"shared-requisite cycle", {"A~B", "B~A"}, "A", false, ""},
        {"self loop", {"A>A"}, "A", false, ""},
    };
    // In "A~S", "A>P", "A+Z" the shared link comes first, yet P precedes S: prerequisites are
    // walked before shared requisites, then comes A and last Z. In the diamond D is reached
    // through B and through C but listed once, giving "DBCA". Mutual postrequisites are no error,
    // because they ask for nothing to come before.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Graph g(r.links);
        CDependencyManager deps(&g.manager);
        std::vector<CProduct*> roots, order;
        for (char c : r.roots) roots.push_back(g.get(c));
        // Starts as null, so that the check below proves that the failing call has set it.
        const CProduct* cycle = nullptr;
        EXPECT_EQ(deps.GetInstallOrder(roots, order, &cycle), r.ok);
        if (r.ok) EXPECT_EQ(g.names(order), r.order);
        else EXPECT_NE(cycle, nullptr);
    }
}

TEST(CDependencyManagerTest, InstallAndAdminSelections)
{
    Graph g({"A>B", "A+C", "A~D"});
    CDependencyManager deps(&g.manager);
    // The fields are written directly and not through SetInstallAction, so nothing is passed on to
    // requisites and each expectation depends only on what is set here.
    for (char c : std::string("ABCD")) {
        g.get(c)->m_installState = S::INSTALLSTATE_NOT_INSTALLED;
        g.get(c)->m_installAction = S::INSTALLSTATE_NOT_INSTALL;
    }
    g.get('A')->m_installAction = S::INSTALLSTATE_INSTALL;
    // A is the only product in the manager's list; B, C and D are known only through its links.
    g.manager.list = {g.get('A')};
    EXPECT_TRUE(deps.IsInstallEnabled(g.get('D'))) << "a shared requisite that is no sub-component stays open";
    g.get('D')->m_isSubComponent = true;
    EXPECT_FALSE(deps.IsInstallEnabled(g.get('D')));
    g.get('B')->m_isSubComponent = true;
    EXPECT_FALSE(deps.IsInstallEnabled(g.get('B')));
    // The sub-component mark is taken away again on the next line, so that the higher installed
    // version alone explains the refusal.
    g.get('B')->m_installState = S::INSTALLSTATE_HIGHER_VERSION_INSTALLED;
    g.get('B')->m_isSubComponent = false;
    EXPECT_FALSE(deps.IsInstallEnabled(g.get('B')));
    EXPECT_FALSE(deps.IsAdminInstallEnabled(g.get('C'))) << "a postrequisite of a selected product";
    EXPECT_FALSE(deps.IsAdminInstallEnabled(g.get('A'))) << "its action is INSTALL";
    // D is still marked as a sub-component here, which blocks its install selection but not its
    // admin selection. One admin requester then blocks that as well.
    EXPECT_TRUE(deps.IsAdminInstallEnabled(g.get('D')));
    g.get('D')->m_adminRequestersCount = 1;
    EXPECT_FALSE(deps.IsAdminInstallEnabled(g.get('D')));
}

// Actions pass to requisites with requester bookkeeping; requisites that
// name each other (pairs and longer cycles) end; withdrawing the last
// requester of a requisite outside the main sequence turns it off.
TEST(CDependencyManagerTest, ActionsPassToRequisitesAndCyclesEnd)
{
    {
        // Setting A reaches B, then C, and C names A again. All three must end with INSTALL, and
        // withdrawing A must turn off B and C, each of which loses its only requester.
        Graph g({"A>B", "B>C", "C>A"});
        CDependencyManager deps(&g.manager);
        g.manager.list = {g.get('A')};
        // None of them is in the main sequence: each withdrawal would turn
        // the next one off again and again without an end.
        for (char c : std::string("ABC")) g.get(c)->m_installState = S::INSTALLSTATE_NOT_INSTALLED;
        g.get('A')->SetInstallAction(S::INSTALLSTATE_INSTALL);
        for (char c : std::string("ABC")) EXPECT_EQ(g.get(c)->GetInstallAction(), S::INSTALLSTATE_INSTALL) << c;
        g.get('A')->SetInstallAction(S::INSTALLSTATE_NOT_INSTALL);
        EXPECT_EQ(g.get('B')->GetInstallAction(), S::INSTALLSTATE_NOT_INSTALL);
        EXPECT_EQ(g.get('C')->GetInstallAction(), S::INSTALLSTATE_NOT_INSTALL);
    }
    {
        // Two products of the main sequence share R, which is outside it. The count of R goes to 1
        // with A and to 2 with B; withdrawing A leaves one requester and keeps INSTALL, and
        // withdrawing B turns R off.
        Graph g({"A>R", "B>R"});
        CDependencyManager deps(&g.manager);
        g.manager.sequence = {L"A", L"B"};
        for (char c : std::string("ABR")) g.get(c)->m_installState = S::INSTALLSTATE_NOT_INSTALLED;
        g.get('A')->SetInstallAction(S::INSTALLSTATE_INSTALL);
        EXPECT_EQ(g.get('R')->m_requestersCount, 1);
        g.get('B')->SetInstallAction(S::INSTALLSTATE_INSTALL);
        EXPECT_EQ(g.get('B')->GetInstallAction(), S::INSTALLSTATE_INSTALL);
        EXPECT_EQ(g.get('R')->m_requestersCount, 2);
        g.get('A')->SetInstallAction(S::INSTALLSTATE_NOT_INSTALL);
        EXPECT_EQ(g.get('R')->GetInstallAction(), S::INSTALLSTATE_INSTALL) << "one requester is left";
        g.get('B')->SetInstallAction(S::INSTALLSTATE_NOT_INSTALL);
        EXPECT_EQ(g.get('R')->GetInstallAction(), S::INSTALLSTATE_NOT_INSTALL);
        // With R in the main sequence and selected for itself, the loss of its last requester must
        // no longer turn it off.
        g.manager.sequence.insert(L"R");
        g.get('A')->SetInstallAction(S::INSTALLSTATE_INSTALL);
        g.get('R')->SetInstallAction(S::INSTALLSTATE_INSTALL);
        g.get('A')->SetInstallAction(S::INSTALLSTATE_NOT_INSTALL);
        EXPECT_EQ(g.get('R')->GetInstallAction(), S::INSTALLSTATE_INSTALL) << "a main-sequence product keeps INSTALL";
    }
    {
        // An installed product does not take INSTALL and ends with NOT_INSTALL, but it takes
        // UNINSTALL. That action then serves as a mark on B: it would be overwritten if the
        // rollback of A were passed on.
        Graph g({"A>B"});
        g.get('B')->m_installState = S::INSTALLSTATE_INSTALLED;
        g.get('B')->SetInstallAction(S::INSTALLSTATE_INSTALL);
        EXPECT_EQ(g.get('B')->GetInstallAction(), S::INSTALLSTATE_NOT_INSTALL);
        g.get('B')->SetInstallAction(S::INSTALLSTATE_UNINSTALL);
        EXPECT_EQ(g.get('B')->GetInstallAction(), S::INSTALLSTATE_UNINSTALL);
        g.get('A')->m_installState = S::INSTALLSTATE_NOT_INSTALLED;
        g.get('A')->SetInstallAction(S::INSTALLSTATE_ROLLBACK);
        EXPECT_EQ(g.get('A')->GetInstallAction(), S::INSTALLSTATE_ROLLBACK);
        EXPECT_EQ(g.get('A')->GetAdminAction(), S::INSTALLSTATE_ADMIN_INSTALL) << "the admin action is still set";
        EXPECT_EQ(g.get('B')->GetInstallAction(), S::INSTALLSTATE_UNINSTALL) << "rollback is not passed on";
    }
}

// The rules of InitInstallAction for requisites of installed and selected
// products, and the admin actions of deployments.
TEST(CDependencyManagerTest, InitialActionsOfRequisites)
{
    // b and c are the install actions expected of B and C, and bAdmin is the admin action expected
    // of B. Mode 4 is a deployment, with kind 2 for the full and kind 1 for the minimal one.
    struct Row {
        const char* name;
        S mainState;    // of A, which needs B as a prerequisite and C as a postrequisite
        S requisiteState;
        int mode, kind;
        S b, c, bAdmin;
    };
    const std::vector<Row> rows = {
        {"main installed", S::INSTALLSTATE_INSTALLED, S::INSTALLSTATE_NOT_INSTALLED, 1, 2, S::INSTALLSTATE_INSTALL,
         S::INSTALLSTATE_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        // A's selection passes to both; a passed-on install sets the admin action.
        {"main to install", S::INSTALLSTATE_NOT_INSTALLED, S::INSTALLSTATE_NOT_INSTALLED, 1, 2, S::INSTALLSTATE_INSTALL,
         S::INSTALLSTATE_INSTALL, S::INSTALLSTATE_ADMIN_INSTALL},
        {"requisites installed", S::INSTALLSTATE_NOT_INSTALLED, S::INSTALLSTATE_INSTALLED, 1, 2,
         S::INSTALLSTATE_NOT_INSTALL, S::INSTALLSTATE_NOT_INSTALL, S::INSTALLSTATE_NOT_ADMIN_INSTALL},
        {"full deployment", S::INSTALLSTATE_NOT_INSTALLED, S::INSTALLSTATE_NOT_INSTALLED, 4, 2, S::INSTALLSTATE_INSTALL,
         S::INSTALLSTATE_INSTALL, S::INSTALLSTATE_ADMIN_INSTALL},
        {"minimal deployment", S::INSTALLSTATE_NOT_INSTALLED, S::INSTALLSTATE_NOT_INSTALLED, 4, 1,
         S::INSTALLSTATE_INSTALL, S::INSTALLSTATE_INSTALL, S::INSTALLSTATE_ADMIN_INSTALL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Graph g({"A>B", "A+C"});
        CDependencyManager deps(&g.manager);
        g.manager.mode = r.mode;
        g.manager.deploymentKind = r.kind;
        g.manager.list = {g.get('A')};
        // A alone is in the list and in the main sequence, so B and C get their actions only
        // through their links to it.
        g.manager.sequence = {L"A"};
        g.get('A')->m_installState = r.mainState;
        g.get('B')->m_installState = g.get('C')->m_installState = r.requisiteState;
        // The postrequisite is decided first: its main product is not selected yet.
        g.get('C')->InitInstallAction(nullptr);
        // A comes before B, so its selection has already been passed on when B is initialised, and
        // B must keep it.
        g.get('A')->InitInstallAction(nullptr);
        g.get('B')->InitInstallAction(nullptr);
        EXPECT_EQ(g.get('B')->GetInstallAction(), r.b);
        EXPECT_EQ(g.get('C')->GetInstallAction(), r.c);
        EXPECT_EQ(g.get('B')->GetAdminAction(), r.bAdmin);
        // Only an A that is itself going to be installed enters itself as a requester. When A is
        // already installed B still gets INSTALL, but that row is not checked for a requester.
        if (r.requisiteState == S::INSTALLSTATE_NOT_INSTALLED && r.mainState == S::INSTALLSTATE_NOT_INSTALLED)
            EXPECT_TRUE(g.get('B')->m_requesters.count(g.get('A'))) << "A asked for B";
    }
    // Admin installs pass to the requisites with their requesters.
    Graph g({"A>B", "B>A"});
    CDependencyManager deps(&g.manager);
    // Both start from a known state by direct writes, so the requester counts below come only from
    // the SetAdminAction calls.
    for (char c : std::string("AB")) {
        g.get(c)->m_installState = S::INSTALLSTATE_NOT_INSTALLED;
        g.get(c)->m_installAction = S::INSTALLSTATE_NOT_INSTALL;
    }
    // B names A in return, so the request comes back to where it started. The count of B must
    // still be 1 and not grow with the cycle, and one withdrawal must bring it back to 0.
    g.get('A')->SetAdminAction(S::INSTALLSTATE_ADMIN_INSTALL);
    EXPECT_EQ(g.get('B')->GetAdminAction(), S::INSTALLSTATE_ADMIN_INSTALL);
    EXPECT_EQ(g.get('B')->m_adminRequestersCount, 1);
    EXPECT_FALSE(deps.IsAdminInstallEnabled(g.get('B'))) << "requested by A";
    g.get('A')->SetAdminAction(S::INSTALLSTATE_NOT_ADMIN_INSTALL);
    EXPECT_EQ(g.get('B')->GetAdminAction(), S::INSTALLSTATE_NOT_ADMIN_INSTALL);
    EXPECT_EQ(g.get('B')->m_adminRequestersCount, 0);
}

// A requisite that cannot be installed makes its requester CANT_INSTALL with
// the requisite's own error text, else texts 231 / 63202.
TEST(CDependencyManagerTest, AFailingPrerequisiteStopsItsRequester)
{
    MessageSink sink;
    Graph g({"A>B", "B>A"});
    CDependencyManager deps(&g.manager);
    g.manager.list = {g.get('A')};
    // B carries its own text and help address, and A has neither. What A shows afterwards can
    // therefore only have been taken over from B. The two also name each other, so the walk has to
    // end here too.
    g.get('B')->m_installState = S::INSTALLSTATE_CANT_INSTALL;
    g.get('B')->SetMessage(0x80, std::wstring(L"needs a newer system"), std::wstring(L"Prerequisite"));
    g.get('B')->SetAlertUrl(L"http://127.0.0.1/help");
    g.get('A')->m_installState = S::INSTALLSTATE_NOT_INSTALLED;
    // The call returns true although A ends as CANT_INSTALL: the outcome is read from the action,
    // not from the return value.
    EXPECT_TRUE(g.get('A')->InitInstallAction(nullptr));
    EXPECT_EQ(g.get('A')->GetInstallAction(), S::INSTALLSTATE_CANT_INSTALL);
    EXPECT_EQ(g.get('A')->GetMessageW(0x80), L"needs a newer system");
    EXPECT_EQ(g.get('A')->m_alertUrl, L"http://127.0.0.1/help");
}

// Requisites are linked once per list: a name given twice, or requisites
// that name each other, are linked once and the walk ends.
TEST(CDependencyManagerTest, RequisitesAreLinkedOnceAndMutualNamesEnd)
{
    const QString folder = TestEnv::root() + QLatin1String("/requisites");
    QDir().mkpath(folder);
    // The PREREQUISITE entry of A mixes both separators and names B twice, so "B;B,C" must give B
    // and C. A and B name each other, as do B and C through different kinds of link, which gives
    // the loader cycles to end.
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/setup.ini"),
                                   "[SETUP]\r\nUI_SEQUENCE=A\r\n"
                                   "[A]\r\nEXE_PATH=a.exe\r\nPREREQUISITE=B;B,C\r\nPOSTREQUISITE=C\r\n"
                                   "[B]\r\nEXE_PATH=b.exe\r\nPREREQUISITE=A;C\r\n"
                                   "[C]\r\nEXE_PATH=c.exe\r\nSHAREDREQUISITE=B\r\n"));
    BoundReader reader(folder);
    ASSERT_TRUE(reader.ok());
    StateSetupManager manager;
    CProduct a(L"A", &manager, reader.reader()), b(L"B", &manager, reader.reader()), c(L"C", &manager, reader.reader());
    // Names from the INI are turned into products through this map, so each section that is named
    // as a requisite needs an entry.
    manager.requisites = {{L"A", &a}, {L"B", &b}, {L"C", &c}};
    // Only A is loaded, yet the lists of B and C are filled as well, so loading goes on into the
    // requisites. C stands in both lists of A, because duplicates are dropped within a list and
    // not across lists.
    EXPECT_TRUE(a.LoadRequisites());
    EXPECT_EQ(a.m_prerequisites, (std::vector<CProduct*>{&b, &c}));
    EXPECT_EQ(a.m_postrequisites, (std::vector<CProduct*>{&c}));
    EXPECT_EQ(b.m_prerequisites, (std::vector<CProduct*>{&a, &c}));
    EXPECT_EQ(c.m_sharedRequisites, (std::vector<CProduct*>{&b}));
    CProduct lonely(L"A", &manager, reader.reader());
    StateSetupManager empty;
    // Reads the same section as a, but its manager has no products to give, so the first requisite
    // cannot be found and loading fails.
    CProduct missing(L"A", &empty, reader.reader());
    EXPECT_FALSE(missing.LoadRequisites()) << "a requisite the setup cannot give";
    // Set after lonely was built, so the mode must be read when the requisites are loaded and not
    // at construction. The section of A does name requisites, so the empty list comes from the
    // mode alone.
    manager.mode = 2;
    EXPECT_TRUE(lonely.LoadRequisites());
    EXPECT_TRUE(lonely.m_prerequisites.empty()) << "maintenance links nothing";
}

}  // namespace
