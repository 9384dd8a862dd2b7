// The TAR stage on archives made by GNU tar, on crafted hostile archives, and
// across checkpoints; the plain file stage across checkpoints.
#include "GenericFileStreamWriterImp.h"
#include "SampleTree.h"
#include "StageStatus.h"
#include "TARStreamWriterImp.h"
#include "TarHeader.h"
#include "UnpackedDigests.h"
#include "XzRaw.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>
#include <unistd.h>

using XzRaw::Bytes;

namespace {

class TarStage : public ::testing::Test {
protected:
    void SetUp() override {
        dir = SampleTree::tempFolder("tarstage");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { XzRaw::shell("chmod -R u+w '" + dir + "'; rm -rf '" + dir + "'"); }

    // Feeds the archive in pieces of step bytes into a stage unpacking to
    // dest; returns the sum of what the writes reported, or -1 at a failure.
    static int64_t unpack(TARStreamWriterImp& stage, const Bytes& tar, size_t step, bool close = true) {
        int64_t total = 0;
        for (size_t at = 0; at < tar.size(); at += step) {
            const int64_t r = stage.write(tar.data() + at, static_cast<uint32_t>(std::min(step, tar.size() - at)));
            if (r < 0) return -1;
            total += r;
        }
        if (close) stage.close();
        return total;
    }

    std::string dir;
};

void appendRecord(Bytes& tar, const std::string& name, char type, const std::string& data = std::string(),
                  const std::string& link = std::string(), uint32_t mode = 0644) {
    uint8_t header[512];
    TarHeader::build(header, name, type, data.size(), mode, 1700000000, link);
    tar.insert(tar.end(), header, header + 512);
    tar.insert(tar.end(), data.begin(), data.end());
    tar.resize((tar.size() + 511) / 512 * 512, 0);
}

void endArchive(Bytes& tar) { tar.resize(tar.size() + 1024, 0); }

}  // namespace

TEST_F(TarStage, UnpacksGnuTarTreeIdenticallyWhateverThePieceSize) {
    const std::string src = dir + "/src";
    ASSERT_TRUE(SampleTree::make(src, 300000));
    const Bytes tar = SampleTree::pack(src, "gnu");
    ASSERT_FALSE(tar.empty());
    for (size_t step : {size_t(1) << 30, size_t(4) << 20, size_t(7777), size_t(512), size_t(100)}) {
        const std::string dest = dir + "/out" + std::to_string(step);
        TARStreamWriterImp stage;
        ASSERT_EQ(stage.getUnpack()->setDestDir(dest + "/"), 0);
        const int64_t reported = unpack(stage, tar, step);
        EXPECT_EQ(stage.getStatus(), 0u) << step;
        EXPECT_TRUE(SampleTree::same(src, dest)) << "pieces of " << step;
        // Every file byte is counted once per name, also those of records cut
        // across two writes.
        EXPECT_EQ(static_cast<uint64_t>(reported), SampleTree::fileBytes(src)) << step;
        struct stat st;
        ASSERT_EQ(stat((dest + "/readonly.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        ASSERT_EQ(stat((dest + "/docs/readme.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_EQ(st.st_nlink, 2u) << "hard link made as a link";
        struct stat srcSt;
        ASSERT_EQ(stat((src + "/docs/readme.txt").c_str(), &srcSt), 0);
        EXPECT_EQ(st.st_mtime, srcSt.st_mtime);
    }
}

TEST_F(TarStage, ReadsUstarAndV7Archives) {
    const std::string src = dir + "/src";
    ASSERT_TRUE(SampleTree::make(src, 10000));
    for (const char* format : {"ustar", "v7"}) {
        const Bytes tar = SampleTree::pack(src + "/docs", format);
        ASSERT_FALSE(tar.empty()) << format;
        const std::string dest = dir + "/" + format;
        TARStreamWriterImp stage;
        stage.getUnpack()->setDestDir(dest);
        EXPECT_GE(unpack(stage, tar, 3000), 0) << format;
        EXPECT_EQ(stage.getStatus(), 0u) << format;
        EXPECT_TRUE(SampleTree::same(src + "/docs", dest)) << format;
    }
    // A ustar name split into prefix and name.
    uint8_t header[512];
    TarHeader::build(header, "name.txt", '0', 3);
    std::memcpy(header + 345, "some/prefix", 11);
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : header) sum += b;
    std::snprintf(reinterpret_cast<char*>(header + 148), 8, "%06o", sum);
    Bytes tar(header, header + 512);
    tar.insert(tar.end(), {'a', 'b', 'c'});
    tar.resize(1024);
    endArchive(tar);
    TARStreamWriterImp stage;
    stage.getUnpack()->setDestDir(dir + "/prefix");
    EXPECT_EQ(unpack(stage, tar, 1 << 20), 3);
    EXPECT_EQ(XzRaw::readFile(dir + "/prefix/some/prefix/name.txt"), (Bytes{'a', 'b', 'c'}));
}

TEST_F(TarStage, RefusesEntriesLeavingTheDestination) {
    const std::string outside = dir + "/outside";
    ASSERT_TRUE(SampleTree::make(dir + "/unused", 10));  // makes dir usable; content unused
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    struct Case {
        const char* what;
        Bytes tar;
    };
    std::vector<Case> cases;
    auto one = [](const std::string& name, char type, const std::string& link = std::string()) {
        Bytes t;
        appendRecord(t, "ok.txt", '0', "fine");
        appendRecord(t, name, type, type == '0' ? "evil" : "", link);
        endArchive(t);
        return t;
    };
    cases.push_back({"parent part first", one("../outside/evil", '0')});
    cases.push_back({"parent parts climbing", one("a/b/../../../outside/evil", '0')});
    cases.push_back({"absolute name", one(outside + "/evil", '0')});
    cases.push_back({"drive prefix", one("C:/evil", '0')});
    cases.push_back({"folder outside", one("../outside/evil", '5')});
    cases.push_back({"symbolic link climbing", one("evil", '2', "../outside")});
    cases.push_back({"symbolic link deep climbing", one("a/b/evil", '2', "../../../outside/x")});
    cases.push_back({"absolute symbolic link", one("evil", '2', outside)});
    cases.push_back({"hard link to outside", one("evil", '1', "../outside/target")});
    {
        Bytes t;
        const std::string longName = std::string(150, 'x') + "/../../outside/evil";
        appendRecord(t, "ok.txt", '0', "fine");
        appendRecord(t, "././@LongLink", 'L', longName + '\0');
        appendRecord(t, "short", '0', "evil");
        endArchive(t);
        cases.push_back({"long name climbing", t});
    }
    {
        // A symbolic link inside the destination that leads out of it, and an
        // entry written through it.
        Bytes t;
        appendRecord(t, "ok.txt", '0', "fine");
        appendRecord(t, "sub", '5');
        appendRecord(t, "sub/up", '2', "..");
        appendRecord(t, "sub/up/up2", '2', "..");
        appendRecord(t, "sub/up/up2/outside/evil", '0', "evil");
        endArchive(t);
        cases.push_back({"symbolic link in a linked folder", t});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string dest = dir + "/dest" + std::to_string(i);
        TARStreamWriterImp stage;
        stage.getUnpack()->setDestDir(dest);
        EXPECT_EQ(unpack(stage, cases[i].tar, 1 << 20), -1) << cases[i].what;
        EXPECT_EQ(stage.getStatus(), StageStatus::TarBadName) << cases[i].what;
        EXPECT_TRUE(SampleTree::same(outside, dir + "/unused/docs/empty")) << cases[i].what << ": outside changed";
        EXPECT_EQ(access((dest + "/ok.txt").c_str(), F_OK), 0) << cases[i].what;
    }
    // A planted symbolic link in the destination leading out.
    const std::string dest = dir + "/planted";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dest + "/out").c_str()), 0);
    Bytes t;
    appendRecord(t, "out/evil", '0', "evil");
    endArchive(t);
    TARStreamWriterImp stage;
    stage.getUnpack()->setDestDir(dest);
    EXPECT_EQ(unpack(stage, t, 1 << 20), -1);
    EXPECT_EQ(stage.getStatus(), StageStatus::TarBadName);
    EXPECT_NE(access((outside + "/evil").c_str(), F_OK), 0);
}

namespace {

// Everything below folder, one line a path with its type and link text.
std::string listing(const std::string& folder) {
    const std::string out = folder + ".list";
    XzRaw::shell("cd '" + folder + "' && find . -printf '%p %y %l\\n' | sort > '" + out + "'");
    const Bytes b = XzRaw::readFile(out);
    unlink(out.c_str());
    return std::string(b.begin(), b.end());
}

}  // namespace

// Archives made by GNU tar from trees with link tricks that pass a textual
// check: the stage resolves every name and link target on disk, so none of
// them leaves the destination, and nothing is created before it is checked.
TEST_F(TarStage, LinksResolvedOnDiskNeverLeadOutOfTheDestination) {
    struct Case {
        const char* what;
        const char* makeTree;  // shell commands run in the source folder
        const char* tarOptions;
    };
    const Case cases[] = {
        {"link to a link climbing twice", "ln -s . a && ln -s a/a/../.. b", ""},
        {"folder entry through such a link", "ln -s . a && ln -s a/a/../.. b && mkdir -p c/made-outside",
         "--transform=s,^./c/,./b/,"},
        {"file entry through such a link", "ln -s . a && ln -s a/a/../.. b && mkdir c && echo x > c/written-outside",
         "--transform=s,^./c/,./b/,"},
        {"link through a link to a folder", "mkdir sub && ln -s sub s && ln -s s/../.. out", ""},
        {"hard link to a symbolic link moved up", "echo x > x && mkdir -p sub && ln -s ../x sub/s && ln -P sub/s t", ""},
    };
    const std::string canary = dir + "/canary";
    ASSERT_EQ(mkdir(canary.c_str(), 0755), 0);
    ASSERT_TRUE(XzRaw::writeFile(canary + "/keep", Bytes{'k'}));
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        const std::string src = dir + "/src" + std::to_string(i);
        ASSERT_TRUE(XzRaw::shell("mkdir '" + src + "' && cd '" + src + "' && echo fine > ok.txt && " + c.makeTree))
            << c.what;
        const std::string tarFile = src + ".tar";
        ASSERT_TRUE(XzRaw::shell(std::string("tar --format=gnu --sort=name ") + c.tarOptions + " -cf '" + tarFile +
                                 "' -C '" + src + "' ."))
            << c.what;
        const Bytes tar = XzRaw::readFile(tarFile);
        // The destination is two levels below dir: a climb of two lands in dir.
        const std::string dest = dir + "/o" + std::to_string(i) + "/dest";
        const std::string before = listing(dir);
        TARStreamWriterImp stage;
        stage.getUnpack()->setDestDir(dest);
        // Refused at its entry, or at close for links made there.
        unpack(stage, tar, 1 << 20);
        EXPECT_EQ(stage.getStatus(), StageStatus::TarBadName) << c.what;
        // Nothing new in dir but the destination's own folders.
        std::string after = listing(dir);
        std::string expected = before;
        const std::string mine = "./o" + std::to_string(i);
        std::string filtered;
        size_t at = 0;
        while (at < after.size()) {
            const size_t end = after.find('\n', at);
            const std::string line = after.substr(at, end - at + 1);
            if (line.compare(0, mine.size(), mine) != 0) filtered += line;
            at = end + 1;
        }
        EXPECT_EQ(filtered, expected) << c.what << ": something was made outside the destination";
        // No link in the destination resolves outside it.
        char real[PATH_MAX];
        const std::string realDest = realpath(dest.c_str(), real) ? std::string(real) : dest;
        for (const char* name : {"a", "b", "s", "out", "t", "sub/s"}) {
            const std::string path = dest + "/" + name;
            if (realpath(path.c_str(), real)) {
                EXPECT_EQ(std::string(real).compare(0, realDest.size(), realDest), 0) << c.what << ": " << name;
            }
        }
    }
    // The same tricks whose links stay inside are unpacked as they are.
    const std::string src = dir + "/inside";
    ASSERT_TRUE(XzRaw::shell("mkdir -p '" + src + "/sub/deeper' && cd '" + src +
                             "' && echo x > x && ln -s . a && ln -s a/a/sub b && ln -s ../x sub/s && ln -P sub/s sub/t"
                             " && ln -s sub/deeper/.. z"));
    ASSERT_TRUE(XzRaw::shell("tar --format=gnu --sort=name -cf '" + src + ".tar' -C '" + src + "' ."));
    TARStreamWriterImp stage;
    stage.getUnpack()->setDestDir(dir + "/inside-out");
    EXPECT_GE(unpack(stage, XzRaw::readFile(src + ".tar"), 1 << 20), 0);
    EXPECT_EQ(stage.getStatus(), 0u);
    EXPECT_TRUE(SampleTree::same(src, dir + "/inside-out"));
}

TEST_F(TarStage, BadHeadersAndHugeSizesFailWithAStatus) {
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> damage;
        uint32_t status;
    };
    const Case cases[] = {
        {"checksum off by one", [](uint8_t* h) { h[0] ^= 1; }, StageStatus::TarBadHeader},
        {"size not octal", [](uint8_t* h) { std::memcpy(h + 124, "0000000009x", 11); }, StageStatus::TarBadHeader},
        {"size beyond any package",
         [](uint8_t* h) {
             std::memset(h + 124, 0, 12);
             h[124] = 0x80;
             h[126] = 0x7F;
         },
         StageStatus::TarBadHeader},
        {"long name of a gigabyte", [](uint8_t* h) { std::memcpy(h + 124, "07777777777", 11); },
         StageStatus::TarBadName},
    };
    for (const Case& c : cases) {
        uint8_t h[512];
        TarHeader::build(h, std::string(c.status == StageStatus::TarBadName ? "././@LongLink" : "file"),
                         c.status == StageStatus::TarBadName ? 'L' : '0', 10);
        c.damage(h);
        if (c.status == StageStatus::TarBadName || std::string(c.what).find("checksum") == std::string::npos) {
            // Keep the checksum right so only the damage counts.
            std::memset(h + 148, ' ', 8);
            unsigned sum = 0;
            for (uint8_t b : h) sum += b;
            std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
        }
        Bytes tar(h, h + 512);
        tar.resize(4096, 'A');
        TARStreamWriterImp stage;
        stage.getUnpack()->setDestDir(dir + "/bad");
        EXPECT_EQ(unpack(stage, tar, 1 << 20), -1) << c.what;
        EXPECT_EQ(stage.getStatus(), c.status) << c.what;
    }
}

// The data ends before the archive does: inside a file, inside a long name,
// or after the last entry without the end-of-archive records. The end fails
// with TarTruncated and the cut file is not left behind.
TEST_F(TarStage, DataEndingBeforeTheArchiveEndsIsAnError) {
    const std::string src = dir + "/src";
    ASSERT_TRUE(XzRaw::shell("mkdir '" + src + "' && cd '" + src + "' && head -c 300000 /dev/urandom > big.bin && " +
                             "echo small > a.txt && mkdir " + std::string(150, 'l') + " && echo x > " +
                             std::string(150, 'l') + "/deep.txt"));
    const Bytes whole = SampleTree::pack(src, "gnu");
    ASSERT_FALSE(whole.empty());
    // Where the entries start: the archive lists ./, ./a.txt, ./big.bin, ...
    size_t bigData = 0;
    for (size_t at = 0; at + 512 <= whole.size(); at += 512)
        if (std::memcmp(whole.data() + at, "./big.bin", 10) == 0) bigData = at + 512;
    ASSERT_GT(bigData, 0u);
    size_t longName = 0;
    for (size_t at = 0; at + 512 <= whole.size(); at += 512)
        if (std::memcmp(whole.data() + at, "././@LongLink", 14) == 0) longName = at;
    ASSERT_GT(longName, bigData);
    size_t end = whole.size();
    while (end >= 512 && std::all_of(whole.begin() + static_cast<long>(end - 512), whole.begin() + static_cast<long>(end),
                                     [](uint8_t b) { return b == 0; }))
        end -= 512;
    struct Case {
        const char* what;
        size_t length;
    };
    const Case cases[] = {
        {"cut in the middle of a file", bigData + 100000},
        {"cut at a record boundary inside a file", bigData + 512 * 10},
        {"cut inside a long name's records", longName + 512},
        {"cut after the last entry", end},
        {"one end record only", end + 512},
    };
    for (const Case& c : cases) {
        const std::string dest = dir + "/cut" + std::to_string(&c - cases);
        TARStreamWriterImp stage;
        stage.getUnpack()->setDestDir(dest);
        ASSERT_GE(unpack(stage, Bytes(whole.begin(), whole.begin() + static_cast<long>(c.length)), 7000, false), 0) << c.what;
        EXPECT_FALSE(stage.finish()) << c.what;
        EXPECT_EQ(stage.getStatus(), StageStatus::TarTruncated) << c.what;
        EXPECT_NE(access((dest + "/big.bin").c_str(), F_OK) == 0 && XzRaw::readFile(dest + "/big.bin").size() != 300000,
                  true)
            << c.what << ": a short file is left";
    }
    // An entry declared far larger than what follows it.
    Bytes huge;
    uint8_t h[512];
    TarHeader::build(h, "huge.bin", '0', 8ull << 30);
    huge.insert(huge.end(), h, h + 512);
    huge.resize(huge.size() + (1 << 20), 'h');
    endArchive(huge);
    TARStreamWriterImp stage;
    stage.getUnpack()->setDestDir(dir + "/huge");
    ASSERT_GE(unpack(stage, huge, 1 << 16, false), 0);
    EXPECT_FALSE(stage.finish());
    EXPECT_EQ(stage.getStatus(), StageStatus::TarTruncated);
    EXPECT_NE(access((dir + "/huge/huge.bin").c_str(), F_OK), 0);
    // The whole archive finishes.
    TARStreamWriterImp full;
    full.getUnpack()->setDestDir(dir + "/whole");
    ASSERT_GE(unpack(full, whole, 7000, false), 0);
    EXPECT_TRUE(full.finish());
    EXPECT_EQ(full.getStatus(), 0u);
}

namespace {

int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

// Names that exist already are replaced as a fresh unpack would make them,
// and permission bits come from the archive whatever the process's mask.
TEST_F(TarStage, UnpackingOverAnEarlierUnpackGivesTheSameTree) {
    const std::string src = dir + "/src";
    ASSERT_TRUE(SampleTree::make(src, 20000));
    ASSERT_EQ(chmod((src + "/docs/odd.bin").c_str(), 0750), 0);
    const Bytes tar = SampleTree::pack(src, "gnu");
    ASSERT_FALSE(tar.empty());
    const std::string dest = dir + "/again";
    const mode_t mask = umask(077);
    for (int pass = 0; pass < 2; ++pass) {
        TARStreamWriterImp stage;
        stage.getUnpack()->setDestDir(dest);
        EXPECT_EQ(unpack(stage, tar, 3000), static_cast<int64_t>(SampleTree::fileBytes(src))) << pass;
        EXPECT_EQ(stage.getStatus(), 0u) << pass;
        EXPECT_TRUE(SampleTree::same(src, dest)) << pass;
        struct stat st;
        for (const auto& [name, mode] : std::vector<std::pair<std::string, mode_t>>{
                 {"readonly.txt", 0444}, {"docs/readme.txt", 0644}, {"docs/odd.bin", 0750}, {"zz-target.txt", 0644}}) {
            ASSERT_EQ(lstat((dest + "/" + name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 0777, mode) << pass << " " << name;
        }
    }
    umask(mask);
}

// Folders are entered through descriptors the stage keeps while it unpacks;
// a name resolved through a link is resolved afresh once the link is gone,
// deep trees are unpacked too, and no descriptor outlives the stage.
TEST_F(TarStage, KeptFoldersFollowChangesTheArchiveMakes) {
    const int before = openDescriptors();
    {
        Bytes tar;
        appendRecord(tar, "d", '5');
        appendRecord(tar, "l", '2', "", "d");
        appendRecord(tar, "l/f1", '0', "through the link");
        // The link is replaced by a file: a name below it is no folder now.
        appendRecord(tar, "l", '0', "now a file");
        appendRecord(tar, "l/f2", '0', "evil");
        endArchive(tar);
        TARStreamWriterImp stage;
        stage.getUnpack()->setDestDir(dir + "/relink");
        EXPECT_EQ(unpack(stage, tar, 1 << 20), -1);
        EXPECT_EQ(stage.getStatus(), StageStatus::TarOpenFile);
        EXPECT_EQ(XzRaw::readFile(dir + "/relink/d/f1"), (Bytes{'t', 'h', 'r', 'o', 'u', 'g', 'h', ' ', 't', 'h', 'e', ' ', 'l', 'i', 'n', 'k'}));
        EXPECT_NE(access((dir + "/relink/d/f2").c_str(), F_OK), 0);
    }
    {
        // 100 levels (more than the stage keeps open), with files on the
        // way down and on the way back up, as an archive lists them.
        Bytes tar;
        std::string path;
        std::vector<std::string> levels;
        for (int i = 0; i < 100; ++i) {
            path += (i ? "/" : "") + std::string("l") + std::to_string(i);
            levels.push_back(path);
            appendRecord(tar, "././@LongLink", 'L', path + "/down.txt" + '\0');
            appendRecord(tar, "x", '0', std::to_string(i));
        }
        for (int i = 99; i >= 0; --i) {
            appendRecord(tar, "././@LongLink", 'L', levels[static_cast<size_t>(i)] + "/up.txt" + '\0');
            appendRecord(tar, "x", '0', std::to_string(i));
        }
        endArchive(tar);
        TARStreamWriterImp stage;
        stage.getUnpack()->setDestDir(dir + "/deep");
        EXPECT_GE(unpack(stage, tar, 5000), 0);
        EXPECT_EQ(stage.getStatus(), 0u);
        for (int i : {0, 1, 63, 64, 65, 99}) {
            const std::string text = std::to_string(i);
            EXPECT_EQ(XzRaw::readFile(dir + "/deep/" + levels[size_t(i)] + "/down.txt"), Bytes(text.begin(), text.end())) << i;
            EXPECT_EQ(XzRaw::readFile(dir + "/deep/" + levels[size_t(i)] + "/up.txt"), Bytes(text.begin(), text.end())) << i;
        }
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(TarStage, LinksToLaterTargetsAreMadeAtClose) {
    Bytes tar;
    appendRecord(tar, "early-hard", '1', "", "later.txt");
    appendRecord(tar, "early-sym", '2', "", "later.txt");
    appendRecord(tar, "later.txt", '0', "the target\n");
    appendRecord(tar, "sub", '5');
    appendRecord(tar, "sub/up-sym", '2', "", "../later.txt");
    endArchive(tar);
    const std::string dest = dir + "/links";
    TARStreamWriterImp stage;
    stage.getUnpack()->setDestDir(dest);
    EXPECT_EQ(unpack(stage, tar, 1 << 20), 11);
    EXPECT_EQ(stage.getStatus(), 0u);
    EXPECT_EQ(XzRaw::readFile(dest + "/early-hard"), XzRaw::readFile(dest + "/later.txt"));
    EXPECT_EQ(XzRaw::readFile(dest + "/early-sym"), XzRaw::readFile(dest + "/later.txt"));
    char text[64] = {};
    ASSERT_GT(readlink((dest + "/sub/up-sym").c_str(), text, sizeof(text) - 1), 0);
    EXPECT_STREQ(text, "../later.txt");
}

// A stage that only reads a record to check it is discarded: it makes none
// of the links the record lists, and the file it reopened keeps its bytes.
TEST_F(TarStage, ADiscardedStageMakesNothingOfItsRecord) {
    Bytes tar;
    appendRecord(tar, "early-hard", '1', "", "later.txt");
    appendRecord(tar, "early-sym", '2', "", "later.txt");
    appendRecord(tar, "later.txt", '0', std::string(2000, 'x'));
    const std::string dest = dir + "/discard";
    Bytes blob;
    {
        TARStreamWriterImp stage;
        stage.getUnpack()->setDestDir(dest);
        // Up to the middle of later.txt's data.
        ASSERT_GE(stage.write(tar.data(), 512 * 4 + 512), 0);
        unsigned size = 0;
        stage.saveCheckpoint(nullptr, &size);
        blob.resize(size);
        ASSERT_EQ(stage.saveCheckpoint(blob.data(), &size), static_cast<int64_t>(size));
        stage.discard();
    }
    struct stat info {};
    EXPECT_NE(lstat((dest + "/early-sym").c_str(), &info), 0) << "the writing stage was discarded too";
    {
        TARStreamWriterImp scratch;
        scratch.getUnpack()->setDestDir(dest);
        ASSERT_TRUE(scratch.loadCheckpoint(blob.data(), static_cast<unsigned>(blob.size())));
        scratch.discard();
    }
    EXPECT_NE(lstat((dest + "/early-sym").c_str(), &info), 0);
    EXPECT_NE(lstat((dest + "/early-hard").c_str(), &info), 0);
    ASSERT_EQ(lstat((dest + "/later.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 1024);
    // The download that resumes makes them.
    TARStreamWriterImp resumed;
    resumed.getUnpack()->setDestDir(dest);
    ASSERT_TRUE(resumed.loadCheckpoint(blob.data(), static_cast<unsigned>(blob.size())));
    ASSERT_GE(resumed.write(tar.data() + 512 * 5, static_cast<uint32_t>(tar.size() - 512 * 5)), 0);
    resumed.close();
    EXPECT_EQ(resumed.getStatus(), 0u);
    EXPECT_EQ(lstat((dest + "/early-sym").c_str(), &info), 0);
    EXPECT_EQ(XzRaw::readFile(dest + "/early-hard").size(), 2000u);
}

TEST_F(TarStage, CheckpointInTheMiddleOfAFileContinuesIt) {
    const std::string src = dir + "/src";
    ASSERT_TRUE(SampleTree::make(src, 200000));
    const Bytes tar = SampleTree::pack(src, "gnu");
    ASSERT_FALSE(tar.empty());
    // Save after every piece and go on with a fresh stage from the record;
    // pieces of an odd size cut headers, long names and file data anywhere.
    for (size_t step : {size_t(65536), size_t(10007), size_t(1536)}) {
        const std::string dest = dir + "/resumed" + std::to_string(step);
        auto stage = std::make_unique<TARStreamWriterImp>();
        stage->getUnpack()->setDestDir(dest);
        for (size_t at = 0; at < tar.size(); at += step) {
            ASSERT_GE(stage->write(tar.data() + at, static_cast<uint32_t>(std::min(step, tar.size() - at))), 0);
            unsigned size = 0;
            stage->saveCheckpoint(nullptr, &size);
            Bytes blob(size);
            ASSERT_EQ(stage->saveCheckpoint(blob.data(), &size), static_cast<int64_t>(size));
            ASSERT_GE(size, 1091u);
            // The old stage ends as a crash would leave it, then the next
            // one takes over from the record.
            stage.reset(new TARStreamWriterImp);
            ASSERT_TRUE(stage->loadCheckpoint(blob.data(), size)) << "at " << at;
        }
        stage->close();
        EXPECT_EQ(stage->getStatus(), 0u);
        EXPECT_TRUE(SampleTree::same(src, dest)) << "pieces of " << step;
    }
    TARStreamWriterImp other;
    uint8_t wrong[1100] = {2};
    EXPECT_FALSE(other.loadCheckpoint(wrong, sizeof(wrong)));
    EXPECT_EQ(other.getStatus(), StageStatus::TarBadCheckpoint);
}

TEST_F(TarStage, FileStageKeepsItsBytesAcrossACheckpoint) {
    const std::string path = dir + "/block.bin";
    const Bytes data = XzRaw::random(100000, 41);
    unsigned size = 0;
    Bytes blob;
    {
        GenericFileStreamWriterImp stage(path);
        ASSERT_EQ(stage.write(data.data(), 60000), 60000);
        size = 16;
        blob.resize(16);
        ASSERT_EQ(stage.saveCheckpoint(blob.data(), &size), 16);
        ASSERT_EQ(stage.write(data.data() + 60000, 1000), 1000);  // written after the record: dropped on resume
    }
    // Constructing the next stage must not truncate what the record counts.
    GenericFileStreamWriterImp resumed(path);
    EXPECT_EQ(XzRaw::readFile(path).size(), 61000u);
    ASSERT_TRUE(resumed.loadCheckpoint(blob.data(), size));
    ASSERT_EQ(resumed.write(data.data() + 60000, 40000), 40000);
    resumed.close();
    EXPECT_TRUE(XzRaw::readFile(path) == data);

    // A record counting more than the file holds is refused.
    ASSERT_EQ(truncate(path.c_str(), 1000), 0);
    GenericFileStreamWriterImp shortFile(path);
    EXPECT_FALSE(shortFile.loadCheckpoint(blob.data(), size));
    blob[0] = 8;
    GenericFileStreamWriterImp badRecord(path);
    EXPECT_FALSE(badRecord.loadCheckpoint(blob.data(), size));

    // A read-only file in the way is replaced.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    GenericFileStreamWriterImp fresh(path);
    EXPECT_EQ(fresh.write(data.data(), 10), 10);
}

TEST_F(TarStage, CheckpointNamingAnotherDestinationIsRefused) {
    Bytes tar;
    appendRecord(tar, "a.txt", '0', std::string(3000, 'a'));
    TARStreamWriterImp stage;
    stage.getUnpack()->setDestDir(dir + "/first");
    ASSERT_GE(stage.write(tar.data(), 1024), 0);
    unsigned size = 0;
    stage.saveCheckpoint(nullptr, &size);
    Bytes blob(size);
    ASSERT_GT(stage.saveCheckpoint(blob.data(), &size), 0);
    // A stage whose owner set the same folder takes it; one set elsewhere
    // does not unpack into the folder the record names.
    TARStreamWriterImp same;
    same.getUnpack()->setDestDir(dir + "/first/");
    EXPECT_TRUE(same.loadCheckpoint(blob.data(), size));
    TARStreamWriterImp other;
    other.getUnpack()->setDestDir(dir + "/second");
    EXPECT_FALSE(other.loadCheckpoint(blob.data(), size));
    EXPECT_EQ(other.getStatus(), StageStatus::TarBadCheckpoint);
}

// The digest the stage records of each file it wrote is given only for that
// very file unchanged: any change made after the stage was done with it
// (bytes rewritten even with the old times set back, permissions, a link, a
// replacement, more bytes) hides it.
TEST_F(TarStage, UnpackedFilesCarryTheDigestOfTheirBytesOnlyWhileUnchanged) {
    struct Change {
        const char* name;
        std::function<bool(const std::string& path)> apply;  // null: left as it is
    };
    const std::vector<Change> changes = {
        {"unchanged", nullptr},
        {"bytes-rewritten-times-set-back",
         [](const std::string& path) {
             struct stat before;
             if (::stat(path.c_str(), &before) != 0) return false;
             const int fd = ::open(path.c_str(), O_WRONLY);
             const bool written = fd >= 0 && ::pwrite(fd, "X", 1, 3) == 1;
             if (fd >= 0) ::close(fd);
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             return written && ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
         }},
        {"permissions", [](const std::string& path) { return ::chmod(path.c_str(), 0600) == 0; }},
        {"hard-link", [](const std::string& path) { return ::link(path.c_str(), (path + ".other").c_str()) == 0; }},
        {"replaced",
         [](const std::string& path) {
             return XzRaw::writeFile(path + ".new", Bytes(1000, 'a')) && ::rename((path + ".new").c_str(), path.c_str()) == 0;
         }},
        {"appended",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             const bool written = fd >= 0 && ::write(fd, "more", 4) == 4;
             if (fd >= 0) ::close(fd);
             return written;
         }},
    };
    Bytes tar;
    std::vector<std::string> contents;
    for (size_t i = 0; i < changes.size(); ++i) {
        contents.push_back(std::string(1000 + 37 * i, char('a' + i)));
        appendRecord(tar, std::string("f/") + changes[i].name, '0', contents.back());
    }
    endArchive(tar);
    TARStreamWriterImp stage;
    ASSERT_EQ(stage.getUnpack()->setDestDir(dir + "/out/"), 0);
    ASSERT_GE(unpack(stage, tar, 700), 0);
    ASSERT_EQ(stage.getStatus(), 0u);
    for (size_t i = 0; i < changes.size(); ++i) {
        const std::string path = dir + "/out/f/" + changes[i].name;
        if (changes[i].apply) ASSERT_TRUE(changes[i].apply(path)) << changes[i].name;
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << changes[i].name;
        UnpackedDigests::Digest digest{};
        const bool known = UnpackedDigests::instance().find(st, &digest);
        if (changes[i].apply) {
            EXPECT_FALSE(known) << changes[i].name;
            continue;
        }
        ASSERT_TRUE(known) << changes[i].name;
        UnpackedDigests::Digest expected{};
        unsigned length = 0;
        ASSERT_EQ(EVP_Digest(contents[i].data(), contents[i].size(), expected.data(), &length, EVP_sha256(), nullptr), 1);
        EXPECT_EQ(digest, expected);
    }
}

// A checkpoint record counts on the files ended since the record before and
// on the current one: the stage hands over a descriptor of each (its own
// flush is the caller's to do before the record counts), and past the files
// it keeps open it asks for the whole file system instead.
TEST_F(TarStage, ACheckpointHandsOverTheFilesItCountsOn) {
    const auto inode = [](int fd) {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? st.st_ino : ino_t(0);
    };
    const auto inodeOf = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    for (size_t ended : {size_t(2), size_t(70)}) {
        SCOPED_TRACE(ended);
        Bytes tar;
        for (size_t i = 0; i < ended; ++i) appendRecord(tar, "f/" + std::to_string(i), '0', std::string(600, 'x'));
        appendRecord(tar, "f/current", '0', std::string(5000, 'y'));
        TARStreamWriterImp stage;
        const std::string dest = dir + "/out" + std::to_string(ended);
        ASSERT_EQ(stage.getUnpack()->setDestDir(dest + "/"), 0);
        ASSERT_GE(unpack(stage, Bytes(tar.begin(), tar.end() - 1024), 512 * 1024, false), 0);  // inside "current"
        unsigned size = 0;
        stage.saveCheckpoint(nullptr, &size);
        EXPECT_TRUE(stage.takeCheckpointFiles().files.empty()) << "the size query hands nothing over";
        std::vector<uint8_t> record(size);
        ASSERT_GT(stage.saveCheckpoint(record.data(), &size), 0);
        Stream::CheckpointFiles files = stage.takeCheckpointFiles();
        std::vector<ino_t> got;
        for (int fd : files.files) got.push_back(inode(fd));
        for (int fd : files.files) ::close(fd);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), inodeOf(dest + "/f/current"));
        EXPECT_EQ(files.wholeFileSystem, ended > 64);
        if (ended <= 64) {
            for (size_t i = 0; i < ended; ++i)
                EXPECT_NE(std::find(got.begin(), got.end(), inodeOf(dest + "/f/" + std::to_string(i))), got.end()) << i;
        }
        EXPECT_TRUE(stage.takeCheckpointFiles().files.empty()) << "handed over once";
        stage.close();
    }
}
