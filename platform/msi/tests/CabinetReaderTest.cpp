#include "msi/CabinetExtractor.h"
#include "msi/CabinetReader.h"
#include "msi/tests/MsiTestPackage.h"

#include "TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

namespace {

uint16_t le16(const QByteArray& b, int at) { return uint16_t(uchar(b[at]) | uchar(b[at + 1]) << 8); }
uint32_t le32(const QByteArray& b, int at) { return uint32_t(le16(b, at)) | uint32_t(le16(b, at + 2)) << 16; }
void put16(QByteArray& b, int at, uint16_t v) { b[at] = char(v & 0xFF); b[at + 1] = char(v >> 8); }
void put32(QByteArray& b, int at, uint32_t v) { put16(b, at, uint16_t(v)); put16(b, at + 2, uint16_t(v >> 16)); }
QByteArray le16Bytes(uint16_t v) { QByteArray b(2, '\0'); put16(b, 0, v); return b; }
QByteArray le32Bytes(uint32_t v) { QByteArray b(4, '\0'); put32(b, 0, v); return b; }

// The checksum field of the data block at `at`, as it must be for its bytes.
uint32_t blockChecksum(const QByteArray& cab, int at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(cab.constData()) + at;
    return CabinetReader::checksum(p + 4, 4, CabinetReader::checksum(p + 8, le16(cab, at + 4), 0));
}

// A cabinet of one MSZIP folder whose blocks refer back into the blocks
// before them (each a deflate stream of its own with the 32 KiB before it as
// dictionary), as other cabinet makers write them; gcab -c does not. Random
// bytes become stored deflate blocks, and what follows them refers into them.
QByteArray cabinetWithHistory(const QList<QPair<QByteArray, QByteArray>>& files)
{
    QByteArray all, records;
    for (const auto& file : files) {
        records += le32Bytes(uint32_t(file.second.size())) + le32Bytes(uint32_t(all.size())) + le16Bytes(0) + le16Bytes(0x5A21) +
                   le16Bytes(0x6000) + le16Bytes(0x20) + file.first + '\0';
        all += file.second;
    }
    QByteArray blocks;
    int count = 0;
    for (int at = 0; at < all.size(); at += 32768, ++count) {
        const QByteArray chunk = all.mid(at, 32768);
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        const QByteArray dictionary = all.mid(std::max(0, at - 32768), std::min(at, 32768));
        if (!dictionary.isEmpty()) deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.constData()), uInt(dictionary.size()));
        QByteArray packed(int(deflateBound(&z, uLong(chunk.size()))) + 16, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.constData()));
        z.avail_in = uInt(chunk.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = uInt(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(int(z.total_out));
        deflateEnd(&z);
        packed.prepend("CK");
        QByteArray block = le32Bytes(0) + le16Bytes(uint16_t(packed.size())) + le16Bytes(uint16_t(chunk.size())) + packed;
        blocks += block;
    }
    const int filesAt = 36 + 8;
    const int blocksAt = filesAt + int(records.size());
    QByteArray cab = QByteArray("MSCF") + le32Bytes(0) + le32Bytes(uint32_t(blocksAt + blocks.size())) + le32Bytes(0) +
                     le32Bytes(uint32_t(filesAt)) + le32Bytes(0) + QByteArray("\x03\x01", 2) + le16Bytes(1) +
                     le16Bytes(uint16_t(files.size())) + le16Bytes(0) + le16Bytes(0) + le16Bytes(0);
    cab += le32Bytes(uint32_t(blocksAt)) + le16Bytes(uint16_t(count)) + le16Bytes(1) + records + blocks;
    for (int at = blocksAt, i = 0; i < count; ++i, at += 8 + le16(cab, at + 4)) put32(cab, at, blockChecksum(cab, at));
    return cab;
}

// The entries of a folder: name -> bytes.
QMap<QString, QByteArray> filesIn(const QString& folder)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        files.insert(name, TestEnv::readFile(folder + QLatin1Char('/') + name));
    return files;
}

int entriesOf(const char* folder) { return int(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size()); }

class CabinetReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_work = m_dir.path();
        QDir().mkpath(m_work + QLatin1String("/src"));
        QByteArray noise(100000, '\0');
        QRandomGenerator(53).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        QByteArray text;
        for (int i = 0; text.size() < 150000; ++i) text += "line " + QByteArray::number(i % 977) + " of the program's own text\n";
        m_sources = {{QStringLiteral("Noise"), noise}, {QStringLiteral("Small"), QByteArray("hello\n")},
                     {QStringLiteral("Empty"), QByteArray()}, {QStringLiteral("Text"), text}};
        for (auto it = m_sources.cbegin(); it != m_sources.cend(); ++it) TestEnv::writeFile(src(it.key()), it.value());
    }

    QString src(const QString& name) const { return m_work + QLatin1String("/src/") + name; }

    // A cabinet made by gcab -c (with -z: MSZIP) of the source files.
    QByteArray gcabCabinet(bool compressed)
    {
        const QString path = m_work + (compressed ? QLatin1String("/z.cab") : QLatin1String("/n.cab"));
        QStringList args{QStringLiteral("-c"), QStringLiteral("-n")};
        if (compressed) args << QStringLiteral("-z");
        args << path;
        for (const QString& name : m_sources.keys()) args << src(name);
        QString error;
        MsiTestPackage::tool(QStringLiteral("gcab"), args, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return TestEnv::readFile(path);
    }

    // What gcab -x writes for cab (by the names in the cabinet).
    QMap<QString, QByteArray> gcabExtracts(const QByteArray& cab)
    {
        const QString path = m_work + QLatin1String("/ref.cab"), out = m_work + QLatin1String("/ref");
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        TestEnv::writeFile(path, cab);
        QString error;
        MsiTestPackage::tool(QStringLiteral("gcab"), {QStringLiteral("-x"), QStringLiteral("-C"), out, path}, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return filesIn(out);
    }

    // Extracts through the in-memory path into a fresh staging folder.
    bool extract(const QByteArray& cab, const QHash<QString, QString>& wanted, QSet<QString>& found, QString* error = nullptr)
    {
        QDir(staging()).removeRecursively();
        QDir().mkpath(staging());
        return CabinetExtractor::extract(reinterpret_cast<const uint8_t*>(cab.constData()), size_t(cab.size()), QStringLiteral("#test.cab"),
                                         staging(), wanted, found, error);
    }
    QString staging() const { return m_work + QLatin1String("/staging"); }

    static QHash<QString, QString> plainNames(const QStringList& names)
    {
        QHash<QString, QString> wanted;
        for (int i = 0; i < names.size(); ++i) wanted.insert(names[i], QStringLiteral("f%1").arg(i));
        return wanted;
    }

    // Checks that extracting cab fails with an error naming it, leaves no
    // descriptor or thread behind and writes nothing but staging names.
    void expectFails(const QByteArray& cab, const char* what, const char* words)
    {
        const int fds = entriesOf("/proc/self/fd"), threads = entriesOf("/proc/self/task");
        QSet<QString> found;
        QString error;
        const QHash<QString, QString> wanted = plainNames(m_sources.keys());
        EXPECT_FALSE(extract(cab, wanted, found, &error)) << what;
        EXPECT_TRUE(error.contains(QLatin1String("#test.cab"))) << what << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(words))) << what << ": " << error.toStdString();
        EXPECT_EQ(entriesOf("/proc/self/fd"), fds) << what;
        EXPECT_EQ(entriesOf("/proc/self/task"), threads) << what;
        for (const QString& name : filesIn(staging()).keys()) EXPECT_TRUE(wanted.values().contains(name)) << what << ": " << name.toStdString();
        const QStringList known{QStringLiteral("src"), QStringLiteral("n.cab"), QStringLiteral("z.cab"), QStringLiteral("staging"),
                                QStringLiteral("ref.cab"), QStringLiteral("ref")};
        for (const QString& name : QDir(m_work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            EXPECT_TRUE(known.contains(name)) << what << ": " << name.toStdString();
    }

    QTemporaryDir m_dir;
    QString m_work;
    QMap<QString, QByteArray> m_sources;
};

// Stored and MSZIP cabinets of gcab, and one whose MSZIP blocks refer back
// into earlier blocks: the staged files are what gcab -x writes, byte for
// byte, with the mode the libgcab path gives them, for every file and for
// some of them; a name the cabinet lacks is not found.
TEST_F(CabinetReaderTest, StagesWhatGcabExtracts)
{
    // Whole blocks of text, then of noise, then text starting with the
    // noise's end: the last file's first block refers into stored blocks.
    const QByteArray text = m_sources.value(QStringLiteral("Text")).left(4 * 32768), noise = m_sources.value(QStringLiteral("Noise")).left(3 * 32768);
    const QList<QPair<QByteArray, QByteArray>> historyFiles{{"Text", text}, {"Noise", noise}, {"Echo", noise.right(20000) + text.left(70000)}};
    const struct {
        const char* what;
        QByteArray cab;
    } cabinets[] = {{"stored", gcabCabinet(false)}, {"MSZIP", gcabCabinet(true)}, {"MSZIP with history", cabinetWithHistory(historyFiles)}};
    for (const auto& c : cabinets) {
        const QMap<QString, QByteArray> expected = gcabExtracts(c.cab);
        ASSERT_FALSE(expected.isEmpty()) << c.what;
        for (const QStringList& names : {expected.keys(), QStringList{QStringLiteral("Text"), QStringLiteral("Empty"), QStringLiteral("Missing")}}) {
            const QHash<QString, QString> wanted = plainNames(names);
            QSet<QString> found;
            QString error;
            ASSERT_TRUE(extract(c.cab, wanted, found, &error)) << c.what << ": " << error.toStdString();
            const QMap<QString, QByteArray> staged = filesIn(staging());
            QMap<QString, QByteArray> want;
            for (const QString& name : names)
                if (expected.contains(name)) want.insert(wanted.value(name), expected.value(name));
            EXPECT_EQ(staged, want) << c.what;
            EXPECT_EQ(found, QSet<QString>(names.begin(), names.end()) & QSet<QString>(expected.keyBegin(), expected.keyEnd())) << c.what;

            // The same through libgcab in this process: same bytes and modes.
            const QString library = m_work + QLatin1String("/library");
            QDir(library).removeRecursively();
            QDir().mkpath(library);
            TestEnv::writeFile(m_work + QLatin1String("/library.cab"), c.cab);
            QSet<QString> libraryFound;
            ASSERT_TRUE(CabinetExtractor::extract(m_work + QLatin1String("/library.cab"), library, wanted, libraryFound, &error)) << error.toStdString();
            EXPECT_EQ(filesIn(library), staged) << c.what;
            for (const QString& name : staged.keys()) {
                struct stat ours {}, theirs {};
                ASSERT_EQ(::stat(QFile::encodeName(staging() + QLatin1Char('/') + name).constData(), &ours), 0);
                ASSERT_EQ(::stat(QFile::encodeName(library + QLatin1Char('/') + name).constData(), &theirs), 0);
                EXPECT_EQ(ours.st_mode, theirs.st_mode) << c.what << " " << name.toStdString();
            }
            QDir(library).removeRecursively();
            QFile::remove(m_work + QLatin1String("/library.cab"));
        }
    }
}

// Damaged cabinets fail with an error naming them, whatever they are cut or
// changed at.
TEST_F(CabinetReaderTest, FailsDamagedCabinets)
{
    for (const bool compressed : {false, true}) {
        const QByteArray cab = gcabCabinet(compressed);
        const int block = int(le32(cab, 36));
        ASSERT_NE(le32(cab, block), 0u) << "gcab writes checksums";

        QByteArray flipped = cab;
        flipped[block + 8 + 100] = char(flipped[block + 8 + 100] ^ 0x01);
        expectFails(flipped, "a flipped data byte", "checksum");

        // A block declaring one byte more or less than it unpacks to.
        for (const int delta : {1, -1}) {
            QByteArray resized = cab;
            put16(resized, block + 6, uint16_t(le16(resized, block + 6) + delta));
            put32(resized, block, blockChecksum(resized, block));
            expectFails(resized, "a wrong unpacked size", compressed ? "inflates to" : "holds");
        }

        // A file reaching past its folder's bytes.
        QByteArray reaching = cab;
        const int record = int(le32(cab, 16));
        put32(reaching, record, le32(reaching, record) + 1000000);
        expectFails(reaching, "a file past its folder", "outside the data of its folder");

        for (const int cut : {int(cab.size()) - 1, int(cab.size()) / 2, block + 4, 40, 10})
            expectFails(cab.left(cut), "a cut cabinet", cut < 36 ? "not a cabinet" : "cut short");
    }
}

// A write that fails (here: past the file size limit) fails the extraction,
// naming the staged file; the writer ends and closes what it opened.
TEST_F(CabinetReaderTest, WriteErrorFailsExtraction)
{
    const QByteArray cab = gcabCabinet(true);
    const int fds = entriesOf("/proc/self/fd"), threads = entriesOf("/proc/self/task");
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = 50000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    QSet<QString> found;
    QString error;
    const bool ok = extract(cab, plainNames({QStringLiteral("Text")}), found, &error);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains(QLatin1String("#test.cab")) && error.contains(QLatin1String("f0")) &&
                error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << error.toStdString();
    EXPECT_EQ(entriesOf("/proc/self/fd"), fds);
    EXPECT_EQ(entriesOf("/proc/self/task"), threads);
}

// A cabinet of another compression type (LZX) is left to libgcab, which
// unpacks it; the reader itself does not take it.
TEST_F(CabinetReaderTest, LeavesOtherCompressionToLibgcab)
{
    TestEnv::writeFile(src(QStringLiteral("Small")), "hello\n");
    QString error;
    const QString stored = m_work + QLatin1String("/small.cab");
    MsiTestPackage::tool(QStringLiteral("gcab"), {QStringLiteral("-c"), QStringLiteral("-n"), stored, src(QStringLiteral("Small"))}, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QByteArray cab = TestEnv::readFile(stored);
    const int block = int(le32(cab, 36));
    put16(cab, 42, 0x0F03);  // LZX, 32 KiB window
    // One uncompressed LZX block of the 6 bytes: no E8 translation, block
    // type 3, 24-bit size, aligned, the three repeated offsets, the bytes.
    const QByteArray lzx = QByteArray("\x00\x30\x60\x00", 4) + le32Bytes(1) + le32Bytes(1) + le32Bytes(1) + QByteArray("hello\n");
    cab = cab.left(block) + le32Bytes(0) + le16Bytes(uint16_t(lzx.size())) + le16Bytes(6) + lzx;
    put32(cab, block, blockChecksum(cab, block));
    put32(cab, 8, uint32_t(cab.size()));
    ASSERT_EQ(gcabExtracts(cab).value(QStringLiteral("Small")), QByteArray("hello\n"));

    QSet<QString> found;
    const auto* data = reinterpret_cast<const uint8_t*>(cab.constData());
    EXPECT_EQ(CabinetReader::extract(data, size_t(cab.size()), QStringLiteral("#test.cab"), staging(), plainNames({QStringLiteral("Small")}), found, &error),
              CabinetReader::Result::NotTaken);
    EXPECT_TRUE(found.isEmpty());
    ASSERT_TRUE(extract(cab, plainNames({QStringLiteral("Small")}), found, &error)) << error.toStdString();
    EXPECT_EQ(filesIn(staging()), (QMap<QString, QByteArray>{{QStringLiteral("f0"), QByteArray("hello\n")}}));
}

}  // namespace
