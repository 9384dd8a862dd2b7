#pragma once

#include "StreamReader.h"

#include <cstdint>
#include <string>

// The first stage of every pipeline: the body of one URL, resumable from a
// byte position with a range request.
class HTTPStream : public StreamReader {
public:
    virtual bool isConnected() = 0;
    // Opens a GET request; with send, sends it at once (no range).
    virtual bool openGet(bool send) = 0;
    // Opens and (with send) sends a HEAD request, asking the proxy credential
    // source again as long as the proxy answers 407 and the source supplies
    // new credentials.
    virtual bool openHead(bool send) = 0;
    // The final HTTP status code, 0 when none was received.
    virtual int getStatusCode() = 0;
    virtual std::string getHttpVersion() = 0;
    virtual std::string getContentType() = 0;
    // The final response's header block.
    virtual std::string getRawHeaders() = 0;
    // Sends the opened request: length 0 asks for the whole body, INT64_MAX
    // for the range from the position to the end. False with the status set
    // when it cannot be sent or the answer is not the bytes asked for.
    virtual bool sendRequest(int64_t length) = 0;
    // Closes, opens a GET again and asks for the range from the position.
    virtual bool reconnect() = 0;
    virtual uint32_t getConnectTimeout() = 0;
    virtual void setConnectTimeout(uint32_t ms) = 0;
    virtual uint64_t getPayloadEnd() = 0;
    // The URL the stream reads.
    virtual const std::string& getUrl() = 0;
    // Marks the stream failed with status, for a check its stage thread makes
    // on what it read (more bytes than the validated size).
    virtual void setStatus(uint32_t status) = 0;
};
