#pragma once

#include "FetchorExport.h"

class Stream;
struct StageConfig;
class BasicStreamThreadData;

// One stage of a download's pipeline as its stage thread sees it: the stage's
// stream, its channels and its thread data. The stage pipeline provides the
// implementation (TargetImp) and the stream types.
class MVFETCHOR_API Target {
public:
    // Stores the stream and the stage name and creates the stage's channels.
    virtual bool init(Stream* stream, const StageConfig* config) = 0;
    // Allocates the buffers of the channels the stage created itself.
    virtual bool allocateBuffers() = 0;
    // Restores the stage from the download's checkpoint; the base does nothing.
    virtual bool restore(Stream* stream);
    virtual BasicStreamThreadData* getThreadData() = 0;
    // Public: the Download that owns its stages deletes them.
    virtual ~Target();

    Target(const Target&) = default;
    Target& operator=(const Target&) = default;

protected:
    Target() = default;
};
