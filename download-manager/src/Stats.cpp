/*
 * Defines the defaulted destructor of Stats outside its class.
 */
#include "Stats.h"

Stats::~Stats() = default;
