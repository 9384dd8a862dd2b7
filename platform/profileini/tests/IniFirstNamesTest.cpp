#include "profileini/IniFirstNames.h"

#include "TestEnv.h"
#include "profileini/IniDocument.h"
#include "profileini/IniFileReader.h"
#include "profileini/IniLine.h"
#include "profileini/IniNameSeed.h"
#include "profileini/IniTextReader.h"

#include <gtest/gtest.h>

#include <charconv>

namespace {

const IniNameSeed kSeedA{0x0123456789abcdefull, 0xfedcba9876543210ull};
const IniNameSeed kSeedB{0x9e3779b97f4a7c15ull, 0x2545f4914f6cdd1dull};

// The hash the name table once used, for ASCII names: FNV-1a over the
// lower-cased characters, then mixed. Anyone can compute it, so a file can
// be made of names that all share its low bits.
uint32_t fixedNameHash(const char* name, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        const char c = name[i];
        h = (h ^ uint64_t(c >= 'A' && c <= 'Z' ? c + 32 : c)) * 1099511628211ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return uint32_t(h);
}

// count names "n<number>" whose hash has the low bits of lowMask clear: they
// share a home slot in every table of up to lowMask + 1 slots.
template <typename Hash>
QStringList collidingNames(int count, uint32_t lowMask, Hash hash) {
    QStringList names;
    char text[24] = {'n'};
    for (uint64_t i = 0; names.size() < count; ++i) {
        char* const end = std::to_chars(text + 1, text + sizeof text, i).ptr;
        if ((hash(text, size_t(end - text)) & lowMask) == 0) names << QString::fromLatin1(text, end - text);
    }
    return names;
}

QStringList fixedHashCollisions(int count) {
    return collidingNames(count, 0xfffu, [](const char* text, size_t size) { return fixedNameHash(text, size); });
}

struct Table {
    QStringList firsts;       // the names the table took as first occurrences
    size_t longestProbe = 0;  // IniFirstNames::longestProbe after the last name
};

// The names handed to a table made for expected names as the readers hand
// them (in batches, each kept until flushed).
Table fill(const QStringList& names, qsizetype expected, const IniNameSeed& seed) {
    Table result;
    auto seen = iniFirstNames(expected, [&result](int index) { return QStringView(result.firsts.at(index)); }, seed);
    QStringView batch[decltype(seen)::kBatch];
    const auto accept = [&](int k) { result.firsts.append(batch[k].toString()); };
    for (const QString& name : names) {
        batch[seen.pending()] = name;
        seen.add(name, accept);
    }
    seen.flush(accept);
    result.longestProbe = seen.longestProbe();
    return result;
}

// With 1,000 names in a table of 2,048 slots, a hash that spreads them
// leaves the farthest a few slots from home (about 12 typically; 64 is
// beyond reach by many orders of magnitude); names that share one home slot
// leave the last of them 999 slots away.
constexpr size_t kSpreadProbe = 64;

// Names that all share the low twelve bits of the fixed hash spread over the
// table all the same, whether it was made for them or grew to them, under
// the process's seed and under two fixed ones.
TEST(IniFirstNames, NamesCollidingUnderTheFixedHashSpreadOut) {
    const QStringList names = fixedHashCollisions(1000);
    const IniNameSeed seeds[] = {IniNameSeed::process(), kSeedA, kSeedB};
    for (const IniNameSeed& seed : seeds) {
        for (const qsizetype expected : {qsizetype(names.size()), qsizetype(16)}) {
            SCOPED_TRACE(expected);
            const Table table = fill(names, expected, seed);
            EXPECT_EQ(table.firsts, names);
            EXPECT_LE(table.longestProbe, kSpreadProbe);
        }
    }
}

// The seed decides where names land: names made to share a home slot under
// one seed crowd the table keyed by it (which longestProbe shows), and
// spread in a table keyed by another.
TEST(IniFirstNames, OnlyTheSeedsOwnCollisionsCrowdTheTable) {
    const QStringList names = collidingNames(200, 0x3ffu, [](const char* text, size_t size) {
        return IniLine::nameHash(QString::fromLatin1(text, qsizetype(size)), kSeedA);
    });
    const Table crowded = fill(names, names.size(), kSeedA);
    EXPECT_EQ(crowded.firsts, names);
    EXPECT_EQ(crowded.longestProbe, size_t(names.size() - 1));
    const Table spread = fill(names, names.size(), kSeedB);
    EXPECT_EQ(spread.firsts, names);
    EXPECT_LE(spread.longestProbe, kSpreadProbe);
}

// Only the first of names that sameName finds equal is taken, in order,
// among names that crowd the fixed hash too.
TEST(IniFirstNames, LaterSpellingsOfANameAreNotTaken) {
    const QStringList names = fixedHashCollisions(300);
    QStringList given;
    for (const QString& name : names) given << name << name.toUpper();
    given << QStringLiteral("Caf\u00e9") << QStringLiteral("CAF\u00c9") << QStringLiteral("\U00010400x")
          << QStringLiteral("\U00010428X");
    for (const QString& name : names) given << name;
    const QStringList expected =
        names + QStringList{QStringLiteral("Caf\u00e9"), QStringLiteral("\U00010400x")};
    for (const IniNameSeed& seed : {kSeedA, kSeedB}) {
        EXPECT_EQ(fill(given, 16, seed).firsts, expected);
        EXPECT_EQ(fill(given, given.size(), seed).firsts, expected);
    }
}

// Names sameName finds equal hash alike under a seed, across every length
// the hash packs into words (three folded characters a word) and for
// letters outside ASCII, surrogate pairs among them; names that differ only
// in length (a trailing NUL) or that differ do not, and one name hashes
// apart under two seeds.
TEST(IniNameHash, AgreesWithSameNameUnderEachSeed) {
    const struct {
        const char16_t* a;
        const char16_t* b;
    } equal[] = {
        {u"", u""},
        {u"k", u"K"},
        {u"ke", u"KE"},
        {u"key", u"KEY"},
        {u"keys", u"KEYS"},
        {u"Setup_Section1", u"setup_SECTION1"},
        {u"caf\u00e9", u"CAF\u00c9"},
        {u"\u0394elta", u"\u03b4ELTA"},
        {u"\U00010400x", u"\U00010428X"},
        {u"ab\U00010400", u"AB\U00010428"},
    };
    for (const IniNameSeed& seed : {kSeedA, kSeedB}) {
        for (const auto& pair : equal) {
            const QString a = QString::fromUtf16(pair.a), b = QString::fromUtf16(pair.b);
            SCOPED_TRACE(a.toStdString());
            ASSERT_TRUE(IniLine::sameName(a, b));
            EXPECT_EQ(IniLine::nameHash(a, seed), IniLine::nameHash(b, seed));
        }
        const QString key = QStringLiteral("key");
        EXPECT_NE(IniLine::nameHash(key, seed), IniLine::nameHash(key + QChar(0), seed));
        EXPECT_NE(IniLine::nameHash(QStringLiteral("abc"), seed), IniLine::nameHash(QStringLiteral("abd"), seed));
        EXPECT_NE(IniLine::nameHash(QString(), seed), IniLine::nameHash(QString(QChar(0)), seed));
    }
    EXPECT_NE(IniLine::nameHash(QStringLiteral("key"), kSeedA), IniLine::nameHash(QStringLiteral("key"), kSeedB));
}

// The process's seed is drawn once and then stays, and it is not the
// all-zero key a missing draw would leave.
TEST(IniNameSeed, ProcessSeedIsDrawnOnce) {
    const IniNameSeed& first = IniNameSeed::process();
    EXPECT_EQ(&first, &IniNameSeed::process());
    EXPECT_NE(first.k0 | first.k1, 0u);
}

// A file of names crowding the fixed hash reads as any other: every
// section, key and entry once, first spelling and first value kept, read
// whole and piece by piece.
TEST(IniFirstNames, CraftedFileReadsAsAnyOther) {
    const QStringList names = fixedHashCollisions(1000);
    QString text = QStringLiteral("[Big]\r\n");
    for (int i = 0; i < names.size(); ++i) text += QStringLiteral("%1=%2\r\n").arg(names[i]).arg(i);
    for (int i = 0; i < names.size(); ++i) text += QStringLiteral("%1=again\r\n").arg(names[i].toUpper());
    for (const QString& name : names) text += QStringLiteral("[%1]\r\nKey=1\r\n[%2]\r\n").arg(name, name.toUpper());
    const QString path = TestEnv::root() + QStringLiteral("/crafted/names.ini");
    ASSERT_TRUE(TestEnv::writeFile(path, text.toUtf8()));
    QList<QPair<QString, QString>> entries;
    for (int i = 0; i < names.size(); ++i) entries.append({names[i], QString::number(i)});
    const QStringList sections = QStringList{QStringLiteral("Big")} + names;

    const IniDocument document = IniDocument::parse(text);
    EXPECT_EQ(document.sectionNames(), sections);
    EXPECT_EQ(document.keys(QStringLiteral("BIG")), names);
    EXPECT_EQ(document.entries(QStringLiteral("big")), entries);
    for (const qsizetype piece : {qsizetype(64), IniTextReader::kDefaultPieceBytes}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(IniFileReader::sectionNames(path, piece), sections);
        EXPECT_EQ(IniFileReader::keys(path, QStringLiteral("BIG"), piece), names);
        EXPECT_EQ(IniFileReader::entries(path, QStringLiteral("big"), IniDocument::ValueForm::Trimmed, piece), entries);
    }
}

}  // namespace
