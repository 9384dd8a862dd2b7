#include "PipelineHost.h"

#include "HTTPStreamImp.h"

HTTPStream* PipelineHost::createHttpStream(const std::string& url, uint64_t payloadEnd, uint64_t position) {
    return new HTTPStreamImp(url, payloadEnd, position);
}
