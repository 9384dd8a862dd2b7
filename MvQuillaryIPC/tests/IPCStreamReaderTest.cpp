#include "IPCStreamReader.h"

#include <gtest/gtest.h>

#include <QByteArrayList>

namespace {

struct ReaderCase {
    const char* name;
    QByteArrayList chunks;  // what successive reads deliver
    QByteArrayList units;   // what the reader must hand out, in order
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class StreamReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(StreamReaderCases, HandsOutEachCompleteUnitInOrder) {
    IPCStreamReader reader(1 << 20);
    QByteArrayList units;
    QByteArray unit;
    for (const QByteArray& chunk : GetParam().chunks) {
        ASSERT_TRUE(reader.append(chunk));
        while (reader.next(unit)) units.append(unit);
    }
    EXPECT_EQ(units, GetParam().units);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamReaderCases,
    ::testing::Values(
        ReaderCase{"one_object_in_one_read", {R"({"a":1})"}, {R"({"a":1})"}},
        ReaderCase{"object_split_across_reads", {R"({"a":)", R"("b"})"}, {R"({"a":"b"})"}},
        ReaderCase{"two_objects_in_one_read", {R"({"a":1}{"b":{"c":2}})"}, {R"({"a":1})", R"({"b":{"c":2}})"}},
        ReaderCase{"braces_and_escapes_inside_strings",
                   {R"({"a":"}{\"]"} {"b":"\\"})"},
                   {R"({"a":"}{\"]"})", R"({"b":"\\"})"}},
        ReaderCase{"whitespace_and_nul_between", {QByteArray("\r\n{\"a\":1}") + QByteArray(1, '\0') + " \n{\"b\":2}"},
                   {R"({"a":1})", R"({"b":2})"}},
        ReaderCase{"frames_back_to_back_and_split", {"[[[[[QUJD]]]]][[[", "[[REVG]]", "]]]"},
                   {"[[[[[QUJD]]]]]", "[[[[[REVG]]]]]"}},
        ReaderCase{"frame_marks_split_at_the_start", {"[[", "[[[QUJD]]]]]"}, {"[[[[[QUJD]]]]]"}},
        ReaderCase{"json_array_is_one_unit", {"[1,[2]]{\"a\":1}"}, {"[1,[2]]", "{\"a\":1}"}},
        ReaderCase{"garbage_before_a_message", {"hello world{\"a\":1}"}, {"hello world", "{\"a\":1}"}},
        ReaderCase{"garbage_alone_is_handed_out_at_once", {"plain garbage"}, {"plain garbage"}},
        ReaderCase{"unfinished_object_waits", {R"({"a":{"b":1})"}, {}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(StreamReader, RefusesInputBeyondItsBoundAndKeepsWhatItHeld) {
    IPCStreamReader reader(16);
    EXPECT_TRUE(reader.append("{\"a\":\"0123"));
    EXPECT_FALSE(reader.append("4567890"));  // 10 + 7 > 16
    EXPECT_EQ(reader.buffered(), 10);
    QByteArray unit;
    EXPECT_FALSE(reader.next(unit));
}

TEST(StreamReader, ConsumedUnitsFreeRoomForMore) {
    IPCStreamReader reader(16);
    QByteArray unit;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(reader.append("{\"n\":12345}")) << i;
        ASSERT_TRUE(reader.next(unit));
        EXPECT_EQ(unit, QByteArray("{\"n\":12345}"));
    }
    EXPECT_EQ(reader.buffered(), 0);
}

TEST(StreamReader, SplitReturnsAnUnfinishedTailAsItsOwnUnit) {
    EXPECT_EQ(IPCStreamReader::split(R"({"a":1}{"b":)"), (QByteArrayList{R"({"a":1})", R"({"b":)"}));
    EXPECT_TRUE(IPCStreamReader::split("  \n").isEmpty());
}

}  // namespace
