#include "tasks/TaskFile.h"

#include <gtest/gtest.h>

TEST(TaskFileTest, ReadsBackWhatItWrites) {
    ScheduledTask task;
    task.command = QStringLiteral("/opt/quillary/MvQuillarySvc");
    task.arguments = {QStringLiteral("-checknow"), QStringLiteral("a b\n\"c\"")};
    task.workingFolder = QStringLiteral("/opt/quillary");
    task.schedule = QStringLiteral("daily 03:00");
    task.author = QStringLiteral("Melverin");
    task.description = QStringLiteral("Ünïcode");
    task.enabled = false;
    task.hidden = true;
    ScheduledTask read;
    QString error;
    ASSERT_TRUE(TaskFile::parse(TaskFile::serialize(task), read, &error)) << error.toStdString();
    EXPECT_EQ(read, task);
}

TEST(TaskFileTest, OptionalMembersTakeTheirDefaults) {
    ScheduledTask read;
    ASSERT_TRUE(TaskFile::parse(R"({"command":"/bin/true","other":{"x":[1,2]}})", read));
    EXPECT_EQ(read.command, QStringLiteral("/bin/true"));
    EXPECT_TRUE(read.arguments.isEmpty());
    EXPECT_TRUE(read.enabled);
    EXPECT_FALSE(read.hidden);
}

TEST(TaskFileTest, WhatIsNotATaskIsRefusedAndLeavesTheTaskAsItWas) {
    const QByteArray tooManyArguments = "{\"command\":\"/bin/x\",\"arguments\":[" + QByteArray("\"a\",").repeated(256) + "\"a\"]}";
    const QByteArray longText = "{\"command\":\"/bin/" + QByteArray(4096, 'x') + "\"}";
    const QByteArray huge = "{\"command\":\"/bin/x\",\"pad\":\"" + QByteArray(TaskFile::kMaxBytes, 'p') + "\"}";
    const QByteArray deep = QByteArray(5000, '[') + QByteArray(5000, ']');
    const QByteArray cases[] = {
        "",
        "not json",
        "[]",
        "\"text\"",
        "{}",
        R"({"command":""})",
        R"({"command":5})",
        R"({"command":"/bin/x\nrm"})",
        R"({"command":"/bin/x","arguments":"one"})",
        R"({"command":"/bin/x","arguments":[1]})",
        R"({"command":"/bin/x","hidden":"yes"})",
        R"({"command":"/bin/x","enabled":1})",
        R"({"command":"/bin/x","schedule":[]})",
        R"({"command":"/bin/x"} trailing)",
        tooManyArguments,
        longText,
        huge,
        deep,
    };
    for (const QByteArray& bytes : cases) {
        ScheduledTask task;
        task.command = QStringLiteral("/kept");
        QString error;
        EXPECT_FALSE(TaskFile::parse(bytes, task, &error)) << bytes.left(60).toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(task.command, QStringLiteral("/kept"));
    }
}
