/*
 * Defines the request interface's destructor here, out of line and with default behaviour.
 */
#include "DownloadRequest.h"

DownloadRequest::~DownloadRequest() = default;
