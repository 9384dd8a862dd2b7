#include "DispatcherCommandLine.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    std::vector<std::string> arguments;
    bool valid;
    std::string folder;
    std::string endpoint;
};

TEST(DispatcherCommandLineTest, FindsFolderAndEndpointFromTheBack) {
    const Case cases[] = {
        {{"-a", "https://127.0.0.1:1/u", "-f", "/data"}, true, "/data", "https://127.0.0.1:1/u"},
        {{"-f", "/data"}, true, "/data", ""},
        {{"-F", "/data", "-A", "https://h/x"}, true, "/data", "https://h/x"},
        {{"-f", "/one", "-f", "/two"}, true, "/two", ""},
        {{"-f", "/data", "-h"}, true, "/data", ""},
        {{"-f", "/data", "-a"}, true, "/data", ""},  // -a without an address: the built-in one
        {{"-f", "-h"}, true, "-h", ""},
        {{"-f"}, false, "", ""},
        {{"/data", "-f"}, false, "", ""},
        {{"-h"}, false, "", ""},
        {{}, false, "", ""},
        {{"-f", ""}, false, "", ""},  // an empty text names no folder
        {{"--f", "/data"}, false, "", ""},
        {{"-fx", "/data"}, false, "", ""},
    };
    for (const Case& c : cases) {
        const DispatcherCommandLine line = DispatcherCommandLine::parse(c.arguments);
        std::string shown;
        for (const std::string& a : c.arguments) shown += "[" + a + "]";
        EXPECT_EQ(line.valid, c.valid) << shown;
        if (!c.valid) continue;
        EXPECT_EQ(line.folder, c.folder) << shown;
        EXPECT_EQ(line.endpoint, c.endpoint) << shown;
    }
}

TEST(DispatcherCommandLineTest, UsageTextHasFourLines) {
    EXPECT_STREQ(DispatcherCommandLine::usageText(),
                 "Usage:\nTallyxDispatcher -f <folder> [-a <kveurl>] [-h]\n-h produce help message\n"
                 "-f path to folder that contains avro logs\n-a url to target KVE server\n");
}

}  // namespace
