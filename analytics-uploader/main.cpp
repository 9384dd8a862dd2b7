// TallyxDispatcher: posts the ".json" files of a folder to the analytics
// endpoint and deletes what was accepted (see README.md).
#include "Dispatcher.h"

#include <curl/curl.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_ALL);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int code = Dispatcher::run(arguments);
    curl_global_cleanup();
    return code;
}
