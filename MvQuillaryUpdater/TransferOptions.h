#pragma once

// Limits of one download; a value of 0 or less leaves that limit unset.
struct TransferOptions {
    long lowSpeedLimit = 1024;  // bytes per second under which the transfer is too slow
    long lowSpeedTime = 900;    // seconds it may stay under that speed
    long timeout = 18000;       // seconds the whole transfer may take
    long long maxBytes = 0;     // the most the body may hold; a larger one fails as it arrives
};
