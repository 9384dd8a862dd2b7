/*
 * Tells error codes from others by bits 24 to 27.
 */
#include "Download.h"

Download::~Download() = default;

bool Download::isErrorCode(uint32_t code) { return (code & 0x0F000000u) != 0; }
