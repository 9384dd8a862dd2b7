/*
 * Defines the destructor of Log outside its class.
 */
#include "Log.h"

Log::~Log() = default;
