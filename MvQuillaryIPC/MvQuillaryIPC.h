#pragma once

// The IPC library: JSON messages over named local sockets, plain or packed
// (enciphered, Base64, framed between "[[[[[" and "]]]]]").
#include "IPCMessageHandler.h"
#include "MvQuillaryIPCClient.h"
#include "MvQuillaryIPCServer.h"
