// Packed messages travel in pieces: the sender enciphers and encodes a long
// text piece by piece, the receiver decodes and deciphers each piece as it
// arrives. Every piecewise path must give exactly what the whole-text path
// gives, wherever the pieces are cut.
#include "IPCBase64.h"
#include "IPCCipher.h"
#include "IPCMessageCodec.h"
#include "IPCSettings.h"
#include "OpenSslBlowfish.h"
#include "IPCStreamReader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

QByteArray randomBytes(std::mt19937& random, qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes) b = char(random() & 0xff);
    return bytes;
}

// Cut points of [0, size): pieces of random sizes from 1 to maxPiece, each a
// multiple of unit.
std::vector<qsizetype> cuts(std::mt19937& random, qsizetype size, qsizetype maxPiece, qsizetype unit = 1) {
    std::vector<qsizetype> points{0};
    while (points.back() < size)
        points.push_back(qMin(size, points.back() + unit * (1 + qsizetype(random() % uint(maxPiece / unit)))));
    return points;
}

TEST(CipherChain, PiecesRunInPlaceGiveOneRunOfTheWhole) {
    std::mt19937 random(7);
    const QByteArray plain = randomBytes(random, 2051 * IPCCipher::kBlockSize);
    const QByteArray cipher = openSslCbc(plain, BF_ENCRYPT);
    for (int round = 0; round < 5; ++round) {
        const std::vector<qsizetype> points = cuts(random, plain.size(), 40 * IPCCipher::kBlockSize, IPCCipher::kBlockSize);
        QByteArray work = plain;
        IPCCipher::Chain encipher(true);
        auto* bytes = reinterpret_cast<unsigned char*>(work.data());
        for (size_t i = 1; i < points.size(); ++i)
            encipher.run(bytes + points[i - 1], bytes + points[i - 1], points[i] - points[i - 1]);
        EXPECT_EQ(work, cipher) << round;
        IPCCipher::Chain decipher(false);
        for (size_t i = 1; i < points.size(); ++i)
            decipher.run(bytes + points[i - 1], bytes + points[i - 1], points[i] - points[i - 1]);
        EXPECT_EQ(work, plain) << round;
    }
}

TEST(Base64, EncodesAsQtDoesAtEveryLengthAndInPiecesOfThreeBytes) {
    std::mt19937 random(11);
    for (qsizetype size = 0; size <= 70; ++size) {
        const QByteArray bytes = randomBytes(random, size);
        QByteArray ours(IPCBase64::encodedSize(size), Qt::Uninitialized);
        IPCBase64::encode(reinterpret_cast<const unsigned char*>(bytes.constData()), size, ours.data());
        EXPECT_EQ(ours, bytes.toBase64()) << size;
    }
    const QByteArray bytes = randomBytes(random, 10000);
    QByteArray joined;
    const std::vector<qsizetype> points = cuts(random, bytes.size(), 300, 3);
    for (size_t i = 1; i < points.size(); ++i) {
        QByteArray piece(IPCBase64::encodedSize(points[i] - points[i - 1]), Qt::Uninitialized);
        IPCBase64::encode(reinterpret_cast<const unsigned char*>(bytes.constData()) + points[i - 1],
                          points[i] - points[i - 1], piece.data());
        joined += piece;
    }
    EXPECT_EQ(joined, bytes.toBase64());
}

TEST(Base64, DecodesTextCutAnywhereAsQtDoesSkippingCharactersOutsideTheAlphabet) {
    std::mt19937 random(13);
    const QByteArray junk = "\r\n =\t*]{";
    for (int round = 0; round < 20; ++round) {
        QByteArray text = randomBytes(random, 1 + random() % 3000).toBase64();
        for (int n = 0; n < 50; ++n) text.insert(qsizetype(random() % uint(text.size() + 1)), junk.at(random() % junk.size()));
        if (round % 4 == 0) text.chop(1 + random() % 3);  // an unfinished last group
        IPCBase64::Decoder decoder;
        QByteArray ours;
        const std::vector<qsizetype> points = cuts(random, text.size(), 1 + round * 10);
        for (size_t i = 1; i < points.size(); ++i) {
            const qsizetype size = points[i] - points[i - 1];
            QByteArray piece(IPCBase64::Decoder::maxDecodedSize(size), Qt::Uninitialized);
            piece.truncate(decoder.decode(text.constData() + points[i - 1], size, piece.data()));
            ours += piece;
        }
        EXPECT_EQ(ours, QByteArray::fromBase64(text)) << round;
    }
}

// Lengths around the piece size, in UTF-16 units.
class PackedPieces : public ::testing::TestWithParam<int> {};

TEST_P(PackedPieces, JoinToTheWholeFrameAndUnpackToTheText) {
    QString text;
    for (int i = 0; i < GetParam(); ++i) text += QChar(u"{a0é€\"x"[i % 7]);
    QByteArray whole;
    ASSERT_TRUE(IPCMessageCodec::toWire(text, true, whole));
    QByteArrayList pieces;
    ASSERT_TRUE(IPCMessageCodec::toWire(text, true, [&pieces](const QByteArray& piece) { pieces.append(piece); }));
    EXPECT_EQ(pieces.join(), whole);
    const qsizetype padded = (text.size() * 2 + 7) / 8 * 8;
    EXPECT_EQ(pieces.size(), qMax<qsizetype>(1, (padded + IPCMessageCodec::kPiecePlainBytes - 1) /
                                                    IPCMessageCodec::kPiecePlainBytes));
    QString unpacked;
    ASSERT_TRUE(IPCMessageCodec::fromWire(whole, unpacked));
    EXPECT_EQ(unpacked, text);

    pieces.clear();
    ASSERT_TRUE(IPCMessageCodec::toWire(text, false, [&pieces](const QByteArray& piece) { pieces.append(piece); }));
    EXPECT_EQ(pieces, QByteArrayList{text.toUtf8()});
}

INSTANTIATE_TEST_SUITE_P(Lengths, PackedPieces, ::testing::Values(0, 1, 3071, 3072, 3073, 6144, 10001, 20000));

// A stream of frames (large, noisy, damaged, empty) among JSON and garbage,
// read in pieces of many sizes: unpacking frames while they arrive hands out
// the same units and texts as unpacking each frame once it is complete.
TEST(StreamReaderUnpacking, FramesUnpackedAsTheyArriveMatchFramesUnpackedWhole) {
    std::mt19937 random(17);
    QByteArray stream;
    QByteArray frame;
    for (int i = 0; i < 6; ++i) {
        QString text = QStringLiteral("{\"n\":%1,\"_DATA\":\"%2\"}").arg(i).arg(QString(int(random() % 30000), QLatin1Char('q')));
        IPCMessageCodec::toWire(text, true, frame);
        if (i == 2) frame.insert(300, "\r\n=*");  // noise inside the Base64
        if (i == 4) frame.remove(100, 1);         // damaged: not a whole number of blocks
        stream += frame + "{\"plain\":[1,2]}garbage";
    }
    stream += "[[[[[]]]]]";
    for (const qsizetype maxPiece : {1, 5, 300, 4096, 70000}) {
        IPCStreamReader whole(1 << 24);
        IPCStreamReader arriving(1 << 24, true);
        QList<std::pair<IPCStreamReader::Unit, QString>> expected, got;
        const std::vector<qsizetype> points = cuts(random, stream.size(), maxPiece);
        qint64 mostHeld = 0;
        for (size_t i = 1; i < points.size(); ++i) {
            const QByteArray piece = stream.mid(points[i - 1], points[i] - points[i - 1]);
            ASSERT_TRUE(whole.append(piece));
            ASSERT_TRUE(arriving.append(piece));
            QString text;
            IPCStreamReader::Unit unit;
            while ((unit = whole.nextText(text)) != IPCStreamReader::Unit::None) expected.append({unit, text});
            while ((unit = arriving.nextText(text)) != IPCStreamReader::Unit::None) got.append({unit, text});
            mostHeld = qMax(mostHeld, arriving.heldBytes() - arriving.buffered());
        }
        EXPECT_TRUE(got == expected) << maxPiece;
        // Garbage read a byte at a time comes out in several units; frames never.
        QList<std::pair<IPCStreamReader::Unit, QString>> frames;
        for (const auto& unit : got)
            if (unit.first != IPCStreamReader::Unit::Text) frames.append(unit);
        ASSERT_EQ(frames.size(), 7) << maxPiece;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(frames[i].first, i == 4 ? IPCStreamReader::Unit::DamagedFrame : IPCStreamReader::Unit::Frame);
            if (i != 4) EXPECT_TRUE(frames[i].second.startsWith(QStringLiteral("{\"n\":%1,").arg(i))) << i;
        }
        EXPECT_EQ(frames[6], std::make_pair(IPCStreamReader::Unit::Frame, QString()));
        // What is unpacked of a frame under way counts as held.
        if (maxPiece < 4096) EXPECT_GT(mostHeld, 0) << maxPiece;
    }
}

}  // namespace
