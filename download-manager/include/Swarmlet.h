#pragma once

#include "FetchorExport.h"

extern "C" {
// Makes sure the peer-assisted client is present and usable: true when a
// usable session could be made. When the client must be installed first,
// its installer ("SwarmletSetup.exe" beside the calling program) runs only
// when its signature verifies (signed by the maker, chained to the suite's
// trust anchors), and under a time-out. Blocks the caller while the
// installer runs and for up to ten half-second waits.
MVFETCHOR_API bool StartSwarmlet();
}
