/*
 * Defines the defaulted DownloadMgr destructor out of line, in this source.
 */
#include "DownloadMgr.h"

DownloadMgr::~DownloadMgr() = default;
