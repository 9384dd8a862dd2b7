#include "FolderWalker.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Seen {
    std::string path;
    bool matched;
    bool hasFindData;
    bool folder;
    bool link;
};

struct Recorder {
    std::vector<Seen> seen;
    std::string stopAt;   // answer StopFolder for this name
    std::string skip;     // answer SkipSubfolder for this name
};

int record(const WalkEntry& entry, void* data) {
    auto* recorder = static_cast<Recorder*>(data);
    recorder->seen.push_back({entry.path, entry.matched, entry.hasFindData, entry.isFolder(), S_ISLNK(entry.mode) != 0});
    if (entry.hasFindData && entry.name == recorder->stopAt) return FolderWalker::StopFolder;
    if (entry.hasFindData && entry.name == recorder->skip) return FolderWalker::SkipSubfolder;
    return FolderWalker::Continue;
}

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

class FolderWalkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = TestEnv::root() + "/walk";
        TestEnv::writeFile(base + "/a.json", "{}");
        TestEnv::writeFile(base + "/b.JSON", "{}");
        TestEnv::writeFile(base + "/notes.txt", "x");
        TestEnv::writeFile(base + "/sub/c.json", "{}");
    }
    int count(const std::vector<Seen>& seen, const std::string& path, bool withFindData) {
        int n = 0;
        for (const Seen& s : seen) n += s.path == path && s.hasFindData == withFindData;
        return n;
    }
    QString base;
};

TEST_F(FolderWalkerTest, CountsMatchingNamesAtAnyDepth) {
    EXPECT_EQ(FolderWalker(nullptr, nullptr, "*.json").walk(local(base)), 3);
    EXPECT_EQ(FolderWalker(nullptr, nullptr, "").walk(local(base)), 5);  // every entry, the folder too
    EXPECT_EQ(FolderWalker(nullptr, nullptr, "*.json").walk(local(base + "/missing")), 0);
}

TEST_F(FolderWalkerTest, SeesAFolderBeforeAndAfterItsContent) {
    Recorder recorder;
    FolderWalker(record, &recorder, "*.json").walk(local(base));
    const std::string sub = local(base + "/sub");
    ASSERT_EQ(count(recorder.seen, sub, true), 1);
    ASSERT_EQ(count(recorder.seen, sub, false), 1);
    std::size_t before = 0, inside = 0, after = 0;
    for (std::size_t i = 0; i < recorder.seen.size(); ++i) {
        if (recorder.seen[i].path == sub && recorder.seen[i].hasFindData) before = i;
        if (recorder.seen[i].path == sub + "/c.json") inside = i;
        if (recorder.seen[i].path == sub && !recorder.seen[i].hasFindData) after = i;
    }
    EXPECT_LT(before, inside);
    EXPECT_LT(inside, after);
    for (const Seen& s : recorder.seen) {
        if (s.path == sub) {
            EXPECT_TRUE(s.folder);
            if (!s.hasFindData) {
                EXPECT_FALSE(s.matched);
            }
        }
    }
    EXPECT_EQ(recorder.seen.size(), 6u);
}

TEST_F(FolderWalkerTest, AWalkOfOneFileYieldsThatFileWithItsSize) {
    Recorder recorder;
    EXPECT_EQ(FolderWalker(record, &recorder, "*.json").walk(local(base + "/a.json")), 1);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].path, local(base + "/a.json"));
    struct Size {
        static int check(const WalkEntry& entry, void* data) {
            *static_cast<std::int64_t*>(data) = entry.hasFileInfo ? entry.size : -1;
            return 0;
        }
    };
    std::int64_t size = 0;
    FolderWalker(Size::check, &size).walk(local(base + "/notes.txt"));
    EXPECT_EQ(size, 1);
}

TEST_F(FolderWalkerTest, CallbackStopsAFolderOrKeepsTheWalkOutOfASubfolder) {
    TestEnv::writeFile(base + "/sub/d.json", "{}");
    Recorder stop;
    stop.stopAt = "c.json";
    // Only the subfolder's listing stops; the parent's walk goes on.
    const int counted = FolderWalker(record, &stop, "*.json").walk(local(base));
    EXPECT_EQ(count(stop.seen, local(base + "/a.json"), true), 1);
    EXPECT_EQ(count(stop.seen, local(base + "/b.JSON"), true), 1);
    EXPECT_EQ(count(stop.seen, local(base + "/sub"), false), 1);
    EXPECT_LE(counted, 3);

    Recorder skip;
    skip.skip = "sub";
    EXPECT_EQ(FolderWalker(record, &skip, "*.json").walk(local(base)), 2);
    for (const Seen& s : skip.seen) EXPECT_EQ(s.path.find("/sub/"), std::string::npos) << s.path;
    EXPECT_EQ(count(skip.seen, local(base + "/sub"), false), 0);
}

TEST_F(FolderWalkerTest, DoesNotFollowLinksOutOfItsFolder) {
    const QString outside = TestEnv::root() + "/outside";
    TestEnv::writeFile(outside + "/secret.json", "{}");
    TestEnv::writeFile(outside + "/deeper/more.json", "{}");
    ASSERT_EQ(::symlink(local(outside).c_str(), local(base + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink(local(outside + "/secret.json").c_str(), local(base + "/link.json").c_str()), 0);
    Recorder recorder;
    FolderWalker(record, &recorder, "*.json").walk(local(base));
    for (const Seen& s : recorder.seen) {
        EXPECT_EQ(s.path.find("secret"), std::string::npos) << s.path;
        EXPECT_EQ(s.path.find("more.json"), std::string::npos) << s.path;
    }
    // The links themselves are entries, as links, and never folders.
    bool sawLinkedFolder = false, sawLinkedFile = false;
    for (const Seen& s : recorder.seen) {
        if (s.path == local(base + "/linked")) sawLinkedFolder = s.link && !s.folder;
        if (s.path == local(base + "/link.json")) sawLinkedFile = s.link;
    }
    EXPECT_TRUE(sawLinkedFolder);
    EXPECT_TRUE(sawLinkedFile);
}

TEST_F(FolderWalkerTest, DepthIsBounded) {
    const QString top = TestEnv::root() + "/deep";
    QString deep = top;
    for (int i = 0; i < FolderWalker::MaxDepth + 10; ++i) deep += "/d";
    ASSERT_TRUE(QDir().mkpath(deep));
    TestEnv::writeFile(deep + "/x.json", "{}");
    TestEnv::writeFile(top + "/d/d/y.json", "{}");
    EXPECT_EQ(FolderWalker(nullptr, nullptr, "*.json").walk(local(top)), 1);
}

}  // namespace
