// The installer's UI messages turned into setup messages, the progress
// callbacks, the cancel state and the pause of web downloads.
#include "cmdline/CmdLineInfo.h"
#include "context/CSetupContext.h"
#include "install/CInstallerMessageParser.h"
#include "install/InstallerMessage.h"
#include "manager/CSetupManager.h"
#include "enums/SetupEnums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace InstallerMessage;

struct Sent {
    int type;
    uint32_t flags;
    bool hasText;
    std::wstring text;
    bool hasRecord;
    ProgressMessage record;
    bool hasResponse;
};

struct Recorder {
    std::vector<Sent> sent;
    int answer = 1;  // written through the response pointer
    static void callback(void* context, int type, uint32_t flags, const wchar_t* text, ProgressMessage* record,
                         int* response)
    {
        auto* self = static_cast<Recorder*>(context);
        self->sent.push_back({type, flags, text != nullptr, text ? text : L"", record != nullptr,
                              record ? *record : ProgressMessage(), response != nullptr});
        if (response) *response = self->answer;
    }
};

struct ManagerFixture {
    CSetupManager manager{nullptr, nullptr};
    Recorder recorder;
    ManagerFixture() { manager.AddProgressCallback(&Recorder::callback, &recorder); }
    int handle(Kind kind, uint32_t flags, const wchar_t* text)
    {
        return CSetupManager::InstallUiHandler(&manager, typeOf(kind, flags), text);
    }
};

TEST(InstallerMessages, EachKindGivesItsSetupMessageAndAnswer)
{
    struct Case {
        Kind kind;
        int expectedType;  // -1: nothing sent
        bool withResponse;
        int answerIfAsked;  // what the handler returns when the callback answers 4
    };
    const Case cases[] = {
        {FatalExit, Setup::FATALEXIT, true, 4},     {Error, Setup::ERROR, true, 4},
        {Warning, Setup::WARNING, true, 4},         {User, Setup::USER, true, 4},
        {Info, Setup::INFO, false, 1},              {FilesInUse, Setup::FILESINUSE, true, 4},
        {OutOfDiskSpace, Setup::OUTOFDISKSPACE, true, 4}, {RmFilesInUse, Setup::RMFILESINUSE, true, 4},
        {ActionStart, -1, false, 1},                {ActionData, -1, false, 1},
        {InstallStart, -1, false, 1},               {InstallEnd, -1, false, 1},
        {ResolveSource, -1, false, 0},              {Initialize, -1, false, 1},
        {Terminate, -1, false, 1},                  {ShowDialog, -1, false, 1},
        {Performance, -1, false, 1},
    };
    for (const Case& c : cases) {
        ManagerFixture f;
        f.recorder.answer = 4;
        const int answer = f.handle(c.kind, 0x24, L"the text");
        EXPECT_EQ(answer, c.answerIfAsked) << "kind " << c.kind;
        if (c.expectedType < 0) {
            EXPECT_TRUE(f.recorder.sent.empty()) << "kind " << c.kind;
            continue;
        }
        ASSERT_EQ(f.recorder.sent.size(), 1u) << "kind " << c.kind;
        const Sent& s = f.recorder.sent[0];
        EXPECT_EQ(s.type, c.expectedType);
        EXPECT_EQ(s.flags, 0x24u);
        EXPECT_EQ(s.text, L"the text");
        EXPECT_FALSE(s.hasRecord);
        EXPECT_EQ(s.hasResponse, c.withResponse) << "kind " << c.kind;
    }
    // A null or empty text is answered 0 and sends nothing.
    ManagerFixture f;
    EXPECT_EQ(f.handle(Error, 0, nullptr), 0);
    EXPECT_EQ(f.handle(Progress, 0, L""), 0);
    EXPECT_TRUE(f.recorder.sent.empty());
}

TEST(InstallerMessages, ProgressCarriesItsFieldsAndTurnsACancelIntoCancel)
{
    ManagerFixture f;
    EXPECT_EQ(f.handle(Progress, 0, L"1: 2 2: 25 3: 0 "), 1);
    ASSERT_EQ(f.recorder.sent.size(), 1u);
    EXPECT_EQ(f.recorder.sent[0].type, Setup::PROGRESS);
    EXPECT_FALSE(f.recorder.sent[0].hasText);
    EXPECT_FALSE(f.recorder.sent[0].hasResponse);
    ASSERT_TRUE(f.recorder.sent[0].hasRecord);
    const ProgressMessage r = f.recorder.sent[0].record;
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.progress, 25);
    EXPECT_EQ(r.field3, 0);
    EXPECT_EQ(r.field4, 0);

    // A pending request: USER_CANCELLED, then the progress, and the answer 2.
    f.recorder.sent.clear();
    f.manager.SetCancelRequested(true);
    EXPECT_EQ(f.handle(Progress, 0, L"1: 0 2: 100 3: 0 4: 1 "), 2);
    ASSERT_EQ(f.recorder.sent.size(), 2u);
    EXPECT_EQ(f.recorder.sent[0].type, Setup::USER_CANCELLED);
    EXPECT_TRUE(f.recorder.sent[0].hasText);
    EXPECT_EQ(f.recorder.sent[0].text, L"");
    EXPECT_EQ(f.recorder.sent[1].type, Setup::PROGRESS);
    EXPECT_EQ(f.recorder.sent[1].record.field4, 1);
    EXPECT_TRUE(f.manager.IsCancelled());
    EXPECT_FALSE(f.manager.IsCancelRequested());

    // Once cancelled, every progress message is answered 2 and sends nothing.
    f.recorder.sent.clear();
    EXPECT_EQ(f.handle(Progress, 0, L"1: 2 2: 1 "), 2);
    EXPECT_TRUE(f.recorder.sent.empty());
    // Other messages still reach the caller.
    EXPECT_EQ(f.handle(Info, 0, L"info"), 1);
    EXPECT_EQ(f.recorder.sent.size(), 1u);
}

TEST(InstallerMessages, CancelButtonMessagesDecideWhetherCancelIsAllowed)
{
    for (int mode : {1, 2, 3, 4}) {
        ManagerFixture f;
        f.manager.SelectSetupMode(mode);
        EXPECT_TRUE(f.manager.IsCancelEnabled());
        EXPECT_EQ(f.handle(CommonData, 0, L"1: 2 2: 0 3: 0 "), 1);
        EXPECT_FALSE(f.manager.IsCancelEnabled()) << mode;
        f.handle(CommonData, 0, L"1: 2 2: 1 3: 0 ");
        // In maintenance and remove modes a hidden button stays hidden.
        EXPECT_EQ(f.manager.IsCancelEnabled(), mode != 2 && mode != 3) << mode;
        // A language message changes nothing.
        f.handle(CommonData, 0, L"1: 0 2: 1033 3: 1252 ");
        EXPECT_EQ(f.manager.IsCancelEnabled(), mode != 2 && mode != 3) << mode;
        ASSERT_EQ(f.recorder.sent.size(), 3u);
        EXPECT_EQ(f.recorder.sent[2].type, Setup::COMMONDATA);
        EXPECT_EQ(f.recorder.sent[2].text, L"1: 0 2: 1033 3: 1252 ");
    }
    // EnableCancel announces the flag with an empty COMMONDATA message.
    ManagerFixture f;
    f.manager.EnableCancel(false);
    EXPECT_FALSE(f.manager.IsCancelEnabled());
    ASSERT_EQ(f.recorder.sent.size(), 1u);
    EXPECT_EQ(f.recorder.sent[0].type, Setup::COMMONDATA);
    EXPECT_EQ(f.recorder.sent[0].flags, 0u);
    EXPECT_FALSE(f.recorder.sent[0].hasText || f.recorder.sent[0].hasRecord || f.recorder.sent[0].hasResponse);
}

TEST(InstallerMessages, ParserReadsNumberedFields)
{
    struct Case {
        const wchar_t* text;
        ProgressMessage expected;
    };
    const Case progress[] = {
        {L"1: 2 2: 25 3: 0 ", {2, 25, 0, 0}},
        {L"1: 0 2: 1200 3: 0 4: 1 5: 9 ", {0, 1200, 0, 1}},  // a fifth field is ignored
        {L"1: 1 2: 7", {1, 7, 0, 0}},                        // the last value needs no blank
        {L"no fields at all", {0, 0, 0, 0}},
        {L"1: -5 2: x 3: 99999999999 ", {-5, 0, INT32_MAX, 0}},
        {L"1:", {0, 0, 0, 0}},
        {L":::::", {0, 0, 0, 0}},
    };
    for (const Case& c : progress) {
        ProgressMessage r{9, 9, 9, 9};
        EXPECT_TRUE(CInstallerMessageParser::ParseProgressMessage(c.text, r));
        EXPECT_EQ(r.type, c.expected.type) << QString::fromWCharArray(c.text).toStdString();
        EXPECT_EQ(r.progress, c.expected.progress) << QString::fromWCharArray(c.text).toStdString();
        EXPECT_EQ(r.field3, c.expected.field3);
        EXPECT_EQ(r.field4, c.expected.field4);
    }
    CommonDataRecord cd;
    EXPECT_TRUE(CInstallerMessageParser::ParseCommonDataMessage(L"1: 2 2: 1 3: 0 ", cd));
    EXPECT_EQ(cd.kind, 2);
    EXPECT_EQ(cd.cancelButton, 1);
    EXPECT_TRUE(CInstallerMessageParser::ParseCommonDataMessage(L"1: 0 2: 1033 3: 1252 ", cd));
    EXPECT_EQ(cd.kind, 0);
    EXPECT_EQ(cd.language, 1033);
    EXPECT_EQ(cd.cancelButton, 0);
    EXPECT_TRUE(CInstallerMessageParser::ParseCommonDataMessage(L"1: 1 2: 5 ", cd));
    EXPECT_EQ(cd.kind, 1);
    EXPECT_EQ(cd.language, 0);
    EXPECT_EQ(cd.cancelButton, 0);
    // A long value is cut, not read past.
    const std::wstring longText = L"1: " + std::wstring(5000, L'7') + L" 2: 3 ";
    ProgressMessage r;
    CInstallerMessageParser::ParseProgressMessage(longText.c_str(), r);
    EXPECT_EQ(r.type, INT32_MAX);
    EXPECT_EQ(r.progress, 3);
}

struct Second {
    static std::vector<int>* order;
    static void callback(void*, int type, uint32_t, const wchar_t*, ProgressMessage*, int*) { order->push_back(100 + type); }
};
std::vector<int>* Second::order = nullptr;

TEST(InstallerMessages, CallbacksRunUnderOneLockAndMaySendThemselves)
{
    CSetupManager manager(nullptr, nullptr);
    std::vector<int> order;
    Second::order = &order;
    struct Nested {
        CSetupManager* manager;
        std::vector<int>* order;
        static void callback(void* context, int type, uint32_t, const wchar_t*, ProgressMessage*, int*)
        {
            auto* self = static_cast<Nested*>(context);
            self->order->push_back(type);
            // A message sent from inside a callback on the same thread.
            if (type == Setup::INFO) self->manager->NotifyProgress(Setup::WARNING, 0, L"nested", nullptr, nullptr);
        }
    } nested{&manager, &order};
    manager.AddProgressCallback(&Nested::callback, &nested);
    manager.AddProgressCallback(&Nested::callback, &nested);  // once only
    manager.AddProgressCallback(&Second::callback, nullptr);
    manager.NotifyProgress(Setup::INFO, 0, L"x", nullptr, nullptr);
    // Every callback hears every message once.
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{Setup::INFO, Setup::WARNING, 100 + Setup::INFO, 100 + Setup::WARNING}));

    // Another thread waits while a callback runs.
    order.clear();
    manager.RemoveProgressCallback(&Nested::callback, &nested);
    manager.RemoveProgressCallback(&Second::callback, nullptr);
    struct Slow {
        std::promise<void>* entered;
        std::atomic<int>* running;
        std::atomic<int>* overlap;
        static void callback(void* context, int, uint32_t, const wchar_t*, ProgressMessage*, int*)
        {
            auto* self = static_cast<Slow*>(context);
            if (self->running->fetch_add(1) > 0) self->overlap->fetch_add(1);
            if (self->entered) {
                self->entered->set_value();
                self->entered = nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            self->running->fetch_sub(1);
        }
    };
    std::promise<void> entered;
    std::atomic<int> running{0}, overlap{0};
    Slow slow{&entered, &running, &overlap};
    manager.AddProgressCallback(&Slow::callback, &slow);
    std::thread other([&] { manager.NotifyProgress(Setup::INFO, 0, nullptr, nullptr, nullptr); });
    entered.get_future().wait();
    manager.NotifyProgress(Setup::INFO, 0, nullptr, nullptr, nullptr);
    other.join();
    EXPECT_EQ(overlap.load(), 0);
}

TEST(InstallerMessages, PausedDownloadsWaitForTheResumeOrACancel)
{
    {
        // A resume given before the wait starts is not lost.
        CSetupManager manager(nullptr, nullptr);
        EXPECT_TRUE(manager.WaitWhileDownloadPaused());
        manager.PauseDownload();
        EXPECT_TRUE(manager.IsDownloadPaused());
        manager.SignalDownloadResume();
        EXPECT_TRUE(manager.WaitWhileDownloadPaused());
    }
    {
        CSetupManager manager(nullptr, nullptr);
        Recorder recorder;
        manager.AddProgressCallback(&Recorder::callback, &recorder);
        manager.PauseDownload();
        auto waiting = std::async(std::launch::async, [&] { return manager.WaitWhileDownloadPaused(); });
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        manager.SignalDownloadResume();
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(waiting.get());
        ASSERT_FALSE(recorder.sent.empty());
        EXPECT_EQ(recorder.sent[0].type, Setup::DOWNLOAD_PAUSE);
    }
    {
        CSetupManager manager(nullptr, nullptr);
        manager.PauseDownload();
        auto waiting = std::async(std::launch::async, [&] { return manager.WaitWhileDownloadPaused(); });
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        manager.SetCancelled();
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(waiting.get());
    }
}

}  // namespace

namespace {

TEST(InstallerMessages, TheCommandLineGivesUiLevelSwitchesAndLog)
{
    CmdLineInfo cmd;
    cmd.Parse(L"/I setup.ini");
    CSetupContext context;
    context.commandLine = &cmd;
    CSetupManager manager(&context, nullptr);
    EXPECT_EQ(manager.GetMsiLogMode(), L"");
    EXPECT_FALSE(manager.IsOemPreinstall() || manager.IsScriptMode() || manager.IsMediaSwitch());
    cmd.msiLog = true;
    cmd.oemPreinstall = true;
    cmd.media = true;
    cmd.uiLevel = 2;
    EXPECT_EQ(manager.GetMsiLogMode(), L"voicewarmup");
    EXPECT_TRUE(manager.IsOemPreinstall() && manager.IsMediaSwitch());
    EXPECT_EQ(manager.GetUiLevel(), 2);
    cmd.script = true;
    EXPECT_EQ(manager.GetUiLevel(), 1) << "script mode is quiet";
    EXPECT_TRUE(manager.IsScriptMode());
    EXPECT_EQ(manager.FindListedProduct(L"anything"), nullptr);
}

}  // namespace
