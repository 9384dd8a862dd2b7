/*
 * Unpacks archives built on the spot and checks what lands on disk, what is refused and which text
 * a failure reports. makeArchive has a script build the archive from a JSON list of entries;
 * ExtractHelper then unpacks it by path or by open descriptor, into a given folder or into one
 * named after the archive. Entries that would leave the folder make the call fail while harmless
 * ones are still unpacked, so those tests look at both. The tests of the default folder also plant
 * foreign owners, links and leftovers there, part of which needs root.
 */
#include "ExtractHelper.h"

#include "TestEnv.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// host tells the script which system the entry claims to come from; with "windows" the backslashes
// in a name are meant as folder separators.
QJsonObject file(const QString& name, const QString& data, const QString& host = "unix") {
    return {{"name", name}, {"data", data}, {"host", host}};
}
QJsonObject link(const QString& name, const QString& target) { return {{"name", name}, {"link", target}}; }

class ExtractHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        work = TestEnv::root() + "/work";
        QDir().mkpath(work);
    }

    // Writes an archive with make_archive.py; options such as "--sfx", "--tar".
    QString makeArchive(const QString& name, const QJsonArray& entries, const QStringList& options = {}) {
        const QString path = work + "/" + name;
        const QString script = TestEnv::sourceDir() + "/MvQuillaryUtil/tests/fixtures/make_archive.py";
        const TestEnv::ProcessResult r = TestEnv::run(
            "python3", QStringList{script, path, QString::fromUtf8(QJsonDocument(entries).toJson())} + options);
        EXPECT_TRUE(r.finished && r.exitCode == 0) << r.err.toStdString();
        return path;
    }

    // Every file and link below the root, except those below folder, sorted.
    static std::string everythingOutside(const QString& folder) {
        QStringList found;
        // System makes the walk list broken links and special files as well. Links to folders are
        // listed but not entered, as FollowSymlinks is not set.
        QDirIterator it(TestEnv::root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The slash keeps a sibling such as "dest2" from counting as part of "dest". Names are
            // collected, not contents, so a test that cares about an overwritten file must read it
            // as well.
            if (!path.startsWith(folder + "/") && path != folder) found << path;
        }
        found.sort();
        return found.join("\n").toStdString();
    }

    QString work;
};

struct PathCase {
    const char* name;
    const char* archive;
    const char* folder;  // below the system drive's place
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ExtractPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ExtractPathTest, FolderIsNamedAfterTheArchive) {
    EXPECT_EQ(ExtractHelper::getExtractPath(GetParam().archive), KnownFolders::systemDrive() + GetParam().folder);
}

// The name is cut at its last dot and a final "_Setup" is dropped in whatever case:
// "Product_2016_Setup.exe" gives "Product_2016", "Tool.v2_Setup.exe" gives "Tool.v2". "Setup.exe"
// has no underscore and stays "Setup", and the "_Tool" of "My_Tool" is kept. Backslashes separate
// folders as slashes do.
INSTANTIATE_TEST_SUITE_P(
    Extract, ExtractPathTest,
    ::testing::Values(PathCase{"SetupSuffixInAnyCase", "/downloads/Suite_SETUP.exe", "/Melverin/Suite/"},
                      PathCase{"ProductArchive", "/downloads/Product_2016_Setup.exe", "/Melverin/Product_2016/"},
                      PathCase{"NoUnderscore", "/downloads/Setup.exe", "/Melverin/Setup/"},
                      PathCase{"OtherSuffixKept", "/downloads/My_Tool.rar", "/Melverin/My_Tool/"},
                      PathCase{"WindowsPath", "C:\\Downloads\\Suite_Setup.exe", "/Melverin/Suite/"},
                      PathCase{"OnlyTheLastDotSplits", "/d/Tool.v2_Setup.exe", "/Melverin/Tool.v2/"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST_F(ExtractHelperTest, SelfExtractingRarIsUnpackedWithFullPaths) {
    const QString archive = makeArchive(
        "Suite_Setup.exe",
        {file("setup.ini", "[Setup]"), file("bin/tool.dll", "library"), QJsonObject{{"name", "empty"}, {"dir", true}},
         link("bin/current", "tool.dll"), file("docs\\readme.txt", "read me", "windows")},
        {"--sfx"});
    const QString destination = TestEnv::root() + "/dest";
    EXPECT_EQ(ExtractHelper::extract(archive, destination), destination);
    EXPECT_EQ(TestEnv::readFile(destination + "/setup.ini"), "[Setup]");
    EXPECT_EQ(TestEnv::readFile(destination + "/bin/tool.dll"), "library");
    // Read through the entry that is a link: its target "tool.dll" has to resolve within bin.
    EXPECT_EQ(TestEnv::readFile(destination + "/bin/current"), "library");
    EXPECT_TRUE(QFileInfo(destination + "/empty").isDir());
    EXPECT_EQ(TestEnv::readFile(destination + "/docs/readme.txt"), "read me");
}

TEST_F(ExtractHelperTest, EmptyDestinationUsesTheDefaultFolderAndFilesAreOverwritten) {
    const QString first = makeArchive("Product_Setup.exe", {file("a.txt", "first")}, {"--sfx"});
    const QString folder = ExtractHelper::extract(first, QString());
    // The default folder ends with a slash, so the file names below are appended to it directly.
    EXPECT_EQ(folder, KnownFolders::systemDrive() + "/Melverin/Product/");
    EXPECT_EQ(TestEnv::readFile(folder + "a.txt"), "first");

    // Same path and same name, so the second archive replaces the first and leads to the same
    // default folder.
    const QString second = makeArchive("Product_Setup.exe", {file("a.txt", "second, longer")}, {"--sfx"});
    QString used, error;
    // This form returns success and reports the folder and the error text through pointers, either
    // of which may be null.
    EXPECT_TRUE(ExtractHelper::extract(second, QString(), &used, &error)) << error.toStdString();
    EXPECT_EQ(used, folder);
    EXPECT_EQ(TestEnv::readFile(folder + "a.txt"), "second, longer");
}

TEST_F(ExtractHelperTest, WindowsDestinationStandsForItsPlace) {
    const QString archive = makeArchive("p.rar", {file("a.txt", "x")});
    QString used;
    EXPECT_TRUE(ExtractHelper::extract(archive, "C:\\Melverin\\Target", &used, nullptr));
    // The drive letter is replaced by the system drive's place and the backslashes by slashes; no
    // slash is added at the end, unlike with the default folder.
    EXPECT_EQ(used, KnownFolders::systemDrive() + "/Melverin/Target");
    EXPECT_EQ(TestEnv::readFile(used + "/a.txt"), "x");
}

struct FormatCase {
    // Also the file extension, while bsdtarFormat is what bsdtar calls the format: "7z" and
    // "7zip".
    const char* name;
    const char* bsdtarFormat;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class ExtractFormatTest : public ExtractHelperTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ExtractFormatTest, OtherArchiveFormatsAreUnpackedToo) {
    const QString source = work + "/source";
    ASSERT_TRUE(TestEnv::writeFile(source + "/sub/data.txt", "zipped data"));
    const QString archive = work + "/archive." + GetParam().name;
    // With -C bsdtar enters the source folder first, so the entry is named "sub/data.txt" without
    // the path before it.
    const TestEnv::ProcessResult made =
        TestEnv::run("bsdtar", {"-c", "-f", archive, "--format", GetParam().bsdtarFormat, "-C", source, "sub"});
    ASSERT_TRUE(made.finished && made.exitCode == 0) << made.err.toStdString();
    const QString destination = TestEnv::root() + "/dest";
    QString error;
    EXPECT_TRUE(ExtractHelper::extract(archive, destination, nullptr, &error)) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(destination + "/sub/data.txt"), "zipped data");
}

INSTANTIATE_TEST_SUITE_P(Extract, ExtractFormatTest,
                         ::testing::Values(FormatCase{"zip", "zip"}, FormatCase{"7z", "7zip"}, FormatCase{"tar", "pax"}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

struct UnsafeCase {
    const char* name;
    // Gets the path of the file outside at run time, for the rows that need an absolute path.
    QJsonArray (*entries)(const QString& outsideFile);
    bool tar;
};
void PrintTo(const UnsafeCase& c, std::ostream* os) { *os << c.name; }

class UnsafeEntryTest : public ExtractHelperTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeEntryTest, NothingIsWrittenOutsideTheFolder) {
    const QString outside = TestEnv::root() + "/outside";
    ASSERT_TRUE(TestEnv::writeFile(outside + "/secret.txt", "secret"));
    // Two levels deep, so that "../../outside" in the rows leads from here to the real folder and
    // an unchecked entry would hit the secret file.
    const QString destination = TestEnv::root() + "/deep/dest";
    const QString archive = makeArchive("unsafe", GetParam().entries(outside + "/secret.txt"),
                                        GetParam().tar ? QStringList{"--tar"} : QStringList{});
    ASSERT_TRUE(QDir().mkpath(destination));
    // Taken once the archive and the folder above the destination exist, or they would show up as
    // changes themselves.
    const std::string before = everythingOutside(destination);

    QString error;
    // One refused entry makes the whole call fail, yet unpacking goes on: ok.txt is the last entry
    // in each row and still has to arrive.
    EXPECT_FALSE(ExtractHelper::extract(archive, destination, nullptr, &error));
    EXPECT_TRUE(error.contains("refused")) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(destination + "/ok.txt"), "fine");
    EXPECT_EQ(everythingOutside(destination), before);
    // An overwrite leaves the list of names the same, so the content is compared too.
    EXPECT_EQ(TestEnv::readFile(outside + "/secret.txt"), "secret");
}

// "a/../../evil.txt" goes down one level and up two, ending beside the destination.
// LinkOutThenWriteThroughIt depends on its order: the link comes first, and the next entry has a
// name without ".." that would pass through it to the secret file. AbsoluteLink and HardLinkOut
// write no content outside; the link itself is what must be refused.
INSTANTIATE_TEST_SUITE_P(
    Extract, UnsafeEntryTest,
    ::testing::Values(
        UnsafeCase{"ParentFolder", [](const QString&) { return QJsonArray{file("../../outside/secret.txt", "x"), file("ok.txt", "fine")}; }, false},
        UnsafeCase{"ParentInTheMiddle", [](const QString&) { return QJsonArray{file("a/../../evil.txt", "x"), file("ok.txt", "fine")}; }, false},
        UnsafeCase{"WindowsParentFolder",
                   [](const QString&) { return QJsonArray{file("..\\..\\evil.txt", "x", "windows"), file("ok.txt", "fine")}; }, false},
        UnsafeCase{"AbsolutePath", [](const QString& secret) { return QJsonArray{file(secret, "x"), file("ok.txt", "fine")}; }, false},
        UnsafeCase{"LinkOutThenWriteThroughIt",
                   [](const QString&) {
                       return QJsonArray{link("out", "../../outside"), file("out/secret.txt", "x"), file("ok.txt", "fine")};
                   }, false},
        UnsafeCase{"AbsoluteLink", [](const QString& secret) { return QJsonArray{link("s", secret), file("ok.txt", "fine")}; }, false},
        UnsafeCase{"HardLinkOut",
                   [](const QString&) {
                       return QJsonArray{QJsonObject{{"name", "h"}, {"hardlink", "../../outside/secret.txt"}}, file("ok.txt", "fine")};
                   }, true}),
    [](const ::testing::TestParamInfo<UnsafeCase>& info) { return std::string(info.param.name); });

TEST_F(ExtractHelperTest, LinksThatStayInsideAreKept) {
    // From a/b the target "../data.txt" leads to a/data.txt, still inside. Refusing a link just
    // for its ".." would fail here; the target has to be resolved from the link's own folder. The
    // hard link names its target from the archive's root instead.
    const QString archive =
        makeArchive("links.tar", {file("a/data.txt", "inside"), link("a/b/up", "../data.txt"),
                                  QJsonObject{{"name", "hard.txt"}, {"hardlink", "a/data.txt"}}}, {"--tar"});
    const QString destination = TestEnv::root() + "/dest";
    QString error;
    EXPECT_TRUE(ExtractHelper::extract(archive, destination, nullptr, &error)) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(destination + "/a/b/up"), "inside");
    EXPECT_EQ(TestEnv::readFile(destination + "/hard.txt"), "inside");
}

TEST_F(ExtractHelperTest, DamagedInputFailsClearly) {
    const QString destination = TestEnv::root() + "/dest";
    // The cut must fall behind a.txt, which is expected whole; the 400 bytes of b.txt give it
    // room.
    const QString truncated = makeArchive("cut.exe", {file("a.txt", "complete"), file("b.txt", QString(400, 'b'))},
                                          {"--sfx", "--truncate", "100"});
    QString error;
    EXPECT_FALSE(ExtractHelper::extract(truncated, destination, nullptr, &error));
    EXPECT_TRUE(error.contains("damaged")) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(destination + "/a.txt"), "complete");

    ASSERT_TRUE(TestEnv::writeFile(work + "/noise.exe", QByteArray(5000, '\x5a')));
    EXPECT_FALSE(ExtractHelper::extract(work + "/noise.exe", destination, nullptr, &error));
    EXPECT_FALSE(error.isEmpty());

    EXPECT_FALSE(ExtractHelper::extract(work + "/missing.exe", destination, nullptr, &error));
    EXPECT_TRUE(error.contains("no archive")) << error.toStdString();
    // A FIFO at the path is no archive: refused, the open does not wait for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(work + "/fifo.exe").constData(), 0600), 0);
    EXPECT_FALSE(ExtractHelper::extract(work + "/fifo.exe", destination, nullptr, &error));
    EXPECT_TRUE(error.contains("no archive")) << error.toStdString();
    // The plain form still hands back the destination.
    EXPECT_EQ(ExtractHelper::extract(work + "/missing.exe", destination), destination);
}

}  // namespace

// Unpacking from a descriptor reads the file that was opened, from its
// start, even when the path names another archive by now; the refusals of
// the path form hold.
TEST_F(ExtractHelperTest, FromADescriptorUnpacksTheOpenedArchiveNotTheOneNowAtItsPath) {
    const QString archive = makeArchive("Swap_Setup.tar", {file("Setup.exe", "checked"), file("data/a.txt", "A")}, {"--tar"});
    const QString other = makeArchive("other.tar", {file("Setup.exe", "planted"), file("planted.txt", "P")}, {"--tar"});
    const int fd = ::open(QFile::encodeName(archive).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char skip[10];
    // Moves the descriptor's offset, so the unpack below has to go back to the start by itself.
    ASSERT_EQ(::read(fd, skip, sizeof skip), ssize_t(sizeof skip));
    // The open descriptor keeps the removed file's data alive, while the path leads to the other
    // archive after the rename.
    ASSERT_TRUE(QFile::remove(archive));
    ASSERT_TRUE(QFile::rename(other, archive));
    QString folder, error;
    // The path serves to name the default folder here, not to read the archive.
    ASSERT_TRUE(ExtractHelper::extractFrom(fd, archive, QString(), &folder, &error)) << error.toStdString();
    EXPECT_EQ(folder, ExtractHelper::getExtractPath(archive));
    EXPECT_EQ(TestEnv::readFile(folder + "Setup.exe"), "checked");
    EXPECT_EQ(TestEnv::readFile(folder + "data/a.txt"), "A");
    EXPECT_FALSE(QFileInfo::exists(folder + "planted.txt"));
    // The descriptor stays open: a second unpack reads it from the start again.
    const QString again = TestEnv::root() + "/again";
    ASSERT_TRUE(ExtractHelper::extractFrom(fd, archive, again, nullptr, &error)) << error.toStdString();
    EXPECT_EQ(TestEnv::readFile(again + "/Setup.exe"), "checked");
    ::close(fd);
    // A closed or missing descriptor unpacks nothing.
    EXPECT_FALSE(ExtractHelper::extractFrom(fd, archive, TestEnv::root() + "/none", nullptr, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ExtractHelper::extractFrom(-1, archive, TestEnv::root() + "/none", nullptr, &error));
    EXPECT_FALSE(QFileInfo::exists(TestEnv::root() + "/none"));

    const QString hostile = makeArchive("hostile.tar", {file("../outside.txt", "x"), file("inside.txt", "i")}, {"--tar"});
    const int hfd = ::open(QFile::encodeName(hostile).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hfd, 0);
    const QString into = TestEnv::root() + "/hostile";
    // Same rule as in the path form: the bad entry fails the call, and inside.txt still arrives.
    EXPECT_FALSE(ExtractHelper::extractFrom(hfd, hostile, into, nullptr, &error));
    ::close(hfd);
    EXPECT_TRUE(error.contains("outside")) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(into + "/inside.txt"));
    EXPECT_FALSE(QFileInfo::exists(TestEnv::root() + "/outside.txt"));
}

// The default folder lies in a machine-wide place: what another account
// planted there (a link, a folder of its own, one it may write, files left
// in it) is never unpacked into nor used.
namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Every entry below folder with its contents, sorted ("name=data", "name/"
// for a folder, "name->target" for a link).
std::string listing(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // Removes the folder and the slash after it, so folder must be passed without a slash at
        // its end.
        const QString name = path.mid(folder.size() + 1);
        // Links are tested first because isDir follows them and would report a link to a folder as
        // a folder.
        if (info.isSymLink())
            found << name + "->" + info.symLinkTarget();
        else if (info.isDir())
            found << name + "/";
        else
            found << name + "=" + QString::fromUtf8(TestEnv::readFile(path));
    }
    found.sort();
    return found.join("\n").toStdString();
}

struct PlantCase {
    const char* name;
    // Plants at place (the default folder, missing) what another account
    // could have; theirs is a folder of nobody holding "keep.txt".
    void (*plant)(const QString& place, const QString& theirs);
};
void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class PlantedFolderTest : public ExtractHelperTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedFolderTest, IsRefusedAndLeftAlone) {
    // Giving files to another user takes root; without it the test is reported as skipped, not as
    // passed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant as nobody";
    const QString archive = makeArchive("Planted_Setup.exe", {file("Setup.ini", "[Setup]"), file("pkg/a.msi", "A")}, {"--sfx"});
    // Must equal the default folder for "Planted_Setup.exe", without the slash at the end. The
    // parent is made here, while the place itself is left for the plant function to create.
    const QString place = KnownFolders::systemDrive() + "/Melverin/Planted";
    ASSERT_TRUE(QDir().mkpath(KnownFolders::systemDrive() + "/Melverin"));
    const QString theirs = TestEnv::root() + "/theirs";
    ASSERT_TRUE(TestEnv::writeFile(theirs + "/keep.txt", "nobody's"));
    ASSERT_EQ(::chown(encoded(theirs).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    ASSERT_EQ(::chown(encoded(theirs + "/keep.txt").constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    // An ASSERT inside the plant function leaves that function alone: the failure is recorded and
    // this test goes on.
    GetParam().plant(place, theirs);
    // Both listings are taken after planting, so they describe the state that the refusal must
    // leave untouched.
    const std::string theirsBefore = listing(theirs);
    const std::string placeBefore = listing(place);

    QString used, error;
    EXPECT_FALSE(ExtractHelper::extract(archive, QString(), &used, &error));
    EXPECT_EQ(used, ExtractHelper::getExtractPath(archive));
    EXPECT_TRUE(error.contains("refused folder")) << error.toStdString();
    EXPECT_EQ(listing(theirs), theirsBefore);
    EXPECT_EQ(listing(place), placeBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Extract, PlantedFolderTest,
    ::testing::Values(
        PlantCase{"LinkToAFolderOfNobody",
                  [](const QString& place, const QString& theirs) {
                      ASSERT_EQ(::symlink(encoded(theirs).constData(), encoded(place).constData()), 0);
                      // lchown changes the owner of the link itself; chown would follow it to the
                      // folder, which belongs to nobody already.
                      ASSERT_EQ(::lchown(encoded(place).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
                  }},
        PlantCase{"FolderOfNobody",
                  [](const QString& place, const QString&) {
                      ASSERT_TRUE(TestEnv::writeFile(place + "/Setup.ini", "[Planted]"));
                      // The folder changes hands but the file in it does not, so the folder's
                      // owner alone must lead to the refusal.
                      ASSERT_EQ(::chown(encoded(place).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
                  }},
        PlantCase{"FolderOthersMayWrite",
                  [](const QString& place, const QString&) {
                      ASSERT_TRUE(TestEnv::writeFile(place + "/Setup.ini", "[Planted]"));
                      // The owner is unchanged here; write permission for others is what must be
                      // refused.
                      ASSERT_EQ(::chmod(encoded(place).constData(), 0777), 0);
                  }}),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return std::string(info.param.name); });

// A folder of an earlier run that passes is emptied first: files left there,
// also ones another account put in while it could write there, are gone.
TEST_F(ExtractHelperTest, DefaultFolderOfAnEarlierRunIsEmptiedBeforeUnpacking) {
    const QString archive = makeArchive("Again_Setup.exe", {file("Setup.ini", "[Setup]"), file("pkg/a.msi", "A")}, {"--sfx"});
    const QString place = KnownFolders::systemDrive() + "/Melverin/Again";
    ASSERT_TRUE(TestEnv::writeFile(place + "/old.msi", "left over"));
    // pkg is a folder of the new archive too, so merely unpacking over the old one would leave
    // b.msi behind.
    ASSERT_TRUE(TestEnv::writeFile(place + "/pkg/b.msi", "left over"));
    const QString outside = TestEnv::root() + "/outside";
    ASSERT_TRUE(TestEnv::writeFile(outside + "/keep.txt", "kept"));
    // Emptying has to remove this link itself and not follow it, which the listing of outside
    // checks at the end.
    ASSERT_EQ(::symlink(encoded(outside).constData(), encoded(place + "/pkg/out").constData()), 0);
    if (::geteuid() == 0) {
        // Opened to nobody only while it plants, then closed again.
        ASSERT_EQ(::chmod(encoded(place).constData(), 0777), 0);
        const QString planted = place + "/planted.msi";
        ASSERT_TRUE(TestEnv::writeFile(planted, "planted"));
        ASSERT_EQ(::chown(encoded(planted).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
        // Left at 0777 the folder would be refused, as in FolderOthersMayWrite, and not emptied.
        ASSERT_EQ(::chmod(encoded(place).constData(), 0755), 0);
    }

    QString error;
    ASSERT_TRUE(ExtractHelper::extract(archive, QString(), nullptr, &error)) << error.toStdString();
    // The sort goes by character code, so the capital S comes before p. The leftovers, the link
    // and the planted file must be missing here.
    EXPECT_EQ(listing(place), "Setup.ini=[Setup]\npkg/\npkg/a.msi=A");
    EXPECT_EQ(listing(outside), "keep.txt=kept");
}

}  // namespace
