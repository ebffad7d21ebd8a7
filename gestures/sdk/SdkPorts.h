// The ports between the SDK port's protocol and the gesture window server.
//
// SdkClient is what the window server needs of one connected SDK client: its request
// flags and protocol version, and the messages it can be sent. Each Send* call runs
// under the client's own lock (the one that guards its sender); the window server calls
// them from its point and gesture threads.
//
// SdkHost is what the protocol (SdkSocketProtocol) needs of the window server: the
// client map, the set of UI clients, sending to one socket, the translator
// registrations, the configuration load and the screen-information map. The window
// server implements it; tests use a recording host.
//
// Lock order of an implementation (never two at once unless listed here):
//   client-map mutex -> a client's own lock                (ForEachClient, BroadcastPoint)
//   screen-information map mutex -> a client's own lock   (SendScreenInfo per screen)
// The client map, the UI set, the application lock and the process cache lock are each
// taken alone. ForEachClient and ForEachScreenInfo call back with their mutex held: the
// callback may send (SendToSocket, SdkClient::Send*) but must not use the client map,
// the UI set or the screen-information map again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gestures/base/ExternalValue.h"
#include "gestures/base/GestureEvent.h"
#include "gestures/base/PointItem.h"
#include "gestures/base/ScreenInfo.h"
#include "gestures/translator/GestureTranslator.h"

namespace JY_KV_Service {

// Bits of a request's type.
enum SdkRequestFlags : int32_t {
  SDK_APP_POINTS = 0x01,       // points while the client's own application is touched
  SDK_ALL_POINTS = 0x02,       // points of every application; clears SDK_APP_POINTS
  SDK_APP_GESTURES = 0x04,     // gestures while the client's own application is touched
  SDK_ALL_GESTURES = 0x08,     // gestures of every application; clears SDK_APP_GESTURES
  SDK_BIND_TRANSLATOR = 0x10,  // bind the named application to the configured translator `param`
  SDK_LOAD_CONFIG = 0x20,      // load the translator configuration file `param`
};

// Sends one message (without its NUL; the transport frames it) to one socket. Nothing
// when the socket is not a client or the server socket is closed. Never blocks.
class SdkSocketSend {
 public:
  virtual ~SdkSocketSend() = default;
  virtual void SendToSocket(int socket, std::string_view text) = 0;
};

class SdkClient {
 public:
  virtual ~SdkClient() = default;

  // The client's socket.
  virtual int Socket() const = 0;
  // The normalised request flags (SdkRequestFlags bits).
  virtual int32_t Flags() const = 0;
  // The announced protocol version (0x100 until a request says otherwise).
  virtual int32_t Version() const = 0;

  // The all-points path: maps one point item for the client and passes it to its sender
  // (frame begin and end items only matter to clients above version 0x101).
  virtual void SendPoint(const PointItem& item) = 0;
  // "gesture" with the event's SDK form.
  virtual void SendGesture(const GestureEvent& event) = 0;
  // "information" (attached screens) and "unitprofile", for senders that send them.
  virtual void SendScreenInfo(const ScreenInfo& info) = 0;
  // "resolution" with x = width and y = height.
  virtual void SendResolution(int32_t width, int32_t height) = 0;
  // "reply_to_ui" with the code and the values.
  virtual void SendUiReply(int32_t code, const std::vector<ExternalValue>& values) = 0;
};

// The user-interface command callback: (socket, command, arguments). The context of
// the installed callback is the host's business.
class SdkHost : public SdkSocketSend {
 public:
  // True while `socket` is a connected client of the server.
  virtual bool HasClient(int socket) const = 0;

  // --- client map (socket -> client), under the client-map mutex ---
  // The client of `socket`; null when it has none.
  virtual std::shared_ptr<SdkClient> FindClient(int socket) = 0;
  // The client of `socket`; when it has none, `make()` is called (under the mutex)
  // and its result inserted. Null only when `make` returns null.
  virtual std::shared_ptr<SdkClient> FindOrCreateClient(
      int socket, const std::function<std::shared_ptr<SdkClient>()>& make) = 0;
  // Takes the client of `socket` out of the map; null when it has none.
  virtual std::shared_ptr<SdkClient> TakeClient(int socket) = 0;
  // Calls `fn` for every client, under the client-map mutex.
  virtual void ForEachClient(const std::function<void(SdkClient&)>& fn) = 0;

  // --- set of UI clients, under its mutex ---
  virtual void AddUiClient(int socket) = 0;
  virtual void RemoveUiClient(int socket) = 0;

  // --- translator registrations ---
  // Touches of process `processId` go to `translator`.
  virtual void SetTranslatorForPid(int32_t processId, std::shared_ptr<GestureTranslator> translator) = 0;
  // Touches of application `appName` (lower case) go to `translator`.
  virtual void SetAppTranslator(const std::string& appName, std::shared_ptr<GestureTranslator> translator) = 0;
  // The configured translator named `name`; null when there is none.
  virtual std::shared_ptr<GestureTranslator> FindTranslatorByName(const std::string& name) = 0;
  // Loads the translator configuration from `path` (a file of the data folder); the
  // load's result (0 success).
  virtual int32_t LoadTranslatorConfig(const std::string& path) = 0;
  // Removes every application entry whose name equals `appName`, case ignored (under
  // the application lock).
  virtual void RemoveAppEntries(const std::string& appName) = 0;
  // Removes the process cache entry of `processId` (under the process cache lock).
  virtual void ForgetProcess(int32_t processId) = 0;
  // When `translator` is the current translator, the default translator becomes current.
  virtual void DropCurrentTranslator(const std::shared_ptr<GestureTranslator>& translator) = 0;

  // --- screen-information map (serial -> ScreenInfo) ---
  // Calls `fn` for every stored record in the map's order, under the map's mutex.
  virtual void ForEachScreenInfo(const std::function<void(const ScreenInfo&)>& fn) = 0;

  // --- user-interface commands ---
  // True when a UI command callback is installed.
  virtual bool HasUiCommandCallback() const = 0;
  // Runs the installed callback with (socket, command, arguments); nothing when none.
  virtual void RunUiCommand(int socket, int32_t command, const std::vector<ExternalValue>& args) = 0;

  // --- who may change the engine ---
  // True when the peer of `socket` is a loopback address.
  virtual bool PeerIsLoopback(int socket) const = 0;
  // True when "socket_remote_commands" opens the engine-changing requests to every peer.
  virtual bool RemoteCommandsAllowed() const = 0;
};

}  // namespace JY_KV_Service
