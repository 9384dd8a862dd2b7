#pragma once

#include <cstdint>

// The stage threads. The argument is the stage's StageTarget; the result is the
// stage stream's status at exit (or the download's state when it stopped).
//
// readerStreamThread: the first stage; reads blocks into channel 0, retries
// and reconnects, moves to the next block, opens checkpoints.
// readerWriterStreamThread: the middle stage; writes each input buffer into
// its stream and drains the decoded bytes into channel 1.
// writerStreamThread: the last stage; writes into files, a new file writer
// for each block of a plain download; commits checkpoints.
//
// A buffer whose count is negative, or whose sequence number is neither the
// last one nor the next, is never taken as data: the stage ends with
// StageBadBuffer. A stage whose neighbour ended without handing on the end of
// the data ends with StageInputEnded (or the download's state when stopped).
uint32_t readerStreamThread(void* target);
uint32_t readerWriterStreamThread(void* target);
uint32_t writerStreamThread(void* target);
