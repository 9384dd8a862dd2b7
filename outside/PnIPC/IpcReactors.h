#pragma once

namespace Plinthic {
namespace Ipc {

class IpcChannel;
class IpcMessage;

// Told of the channels and the link of one channel manager. Every call comes
// on the thread that owns the manager, also while that thread waits in
// IpcChannel::sendAndWait.
class IpcChannelManagerReactor {
 public:
  virtual ~IpcChannelManagerReactor() = default;
  // A channel of the pair was made, by this side or the other.
  virtual void onChannelAdded(IpcChannel* channel) = 0;
  // A channel of the pair was removed; channel is valid during the call only.
  virtual void onChannelRemoved(IpcChannel* channel) = 0;
  // The link to the other process is up.
  virtual void onConnected() = 0;
  // The link to the other process went down.
  virtual void onDisconnected() {}
};

// Receives the messages of a channel. handleMessage returns true when it took
// the message; the message belongs to the library and is valid during the
// call only.
class IpcMessageHandler {
 public:
  virtual ~IpcMessageHandler() = default;
  virtual bool handleMessage(IpcMessage* message) = 0;
};

// Accepted by the starting and connecting calls for callers that deliver the
// library's events through a loop of their own. This library always delivers
// on the thread that owns the manager, so it asks nothing of a delegate.
class IpcAsyncDelegate {
 public:
  virtual ~IpcAsyncDelegate() = default;
};

}  // namespace Ipc
}  // namespace Plinthic
