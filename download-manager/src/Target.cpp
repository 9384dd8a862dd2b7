#include "Target.h"

Target::~Target() = default;

bool Target::restore(Stream*) { return true; }
