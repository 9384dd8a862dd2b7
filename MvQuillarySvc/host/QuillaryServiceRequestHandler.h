#pragma once

#include <QVariantMap>

class QuillaryService;

// What every request handler of the service implements: it registers the
// request names it serves with the service, then turns each request map into
// a reply map (Status, ErrorCode, ErrorString and its data). Handlers run on
// the service's main thread only, one request at a time.
class QuillaryServiceRequestHandler {
public:
    virtual ~QuillaryServiceRequestHandler() = default;
    // Calls QuillaryService::registerRequestHandler once for each name served.
    virtual void registerRequests(QuillaryService* service) = 0;
    // Handles request and fills response.
    virtual void process(const QVariantMap& request, QVariantMap& response) = 0;
};
