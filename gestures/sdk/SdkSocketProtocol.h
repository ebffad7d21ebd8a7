// The requests of the SDK port and the engine's answers to them.
//
// The window server (a TcpSocketServer) calls OnConnect, OnDisconnect and OnMessage from
// its socket thread; everything else of the window server is reached through SdkHost.
// Messages are NUL-framed texts. A text whose first character is a decimal digit is a
// comma-text request ("type,app_name,process_id,param," with at least five commas); any
// other text is an invoke (ExternalValue.h): "send_request", "get_resolution",
// "send_threshold", "set_rawdata_resolution" or "ui_command".
//
// Every connected client has one SocketTranslator in the host's client map, created by
// the request "2,,,,,,," of the connection and updated in place by later requests.
//
// Bad input never stops a client: invalid comma text (also text over 1023 bytes) is
// logged with " invalid request:%s" (cut to 64 bytes, rate-limited) and answered with
// nothing; XML that is not an invoke, nests too deep or has an unknown name is ignored;
// a request with a member of the wrong kind is dropped as a whole, logged once per
// client.
//
// Requests that change the engine ("ui_command", SDK_BIND_TRANSLATOR, SDK_LOAD_CONFIG)
// are honoured from loopback peers only, unless the host opens them
// (SdkHost::RemoteCommandsAllowed). SDK_LOAD_CONFIG takes a plain file name of the data
// folder only (letters, digits, '.', '-', '_', not starting with '.').
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "gestures/base/ExternalValue.h"
#include "gestures/sdk/SdkPorts.h"
#include "tuio/RateLimitedLog.h"

namespace JY_KV_Service {

class SdkSocketProtocol {
 public:
  // Longest comma text taken; longer text is an invalid request.
  static constexpr size_t kMaxTextRequest = 1023;
  // Logged request texts are cut to this many bytes (and their length added).
  static constexpr size_t kLoggedRequestBytes = 64;
  // Distinct application names and process ids one client may register for its own
  // translator; further ones are refused (logged once per client).
  static constexpr size_t kMaxRegistrationsPerClient = 256;

  // `host` must outlive the protocol. `dataFolder` (ending with '/') is where
  // SDK_LOAD_CONFIG finds its files; empty means platform::DataDir().
  explicit SdkSocketProtocol(SdkHost& host, std::string dataFolder = {});

  // "version", then the request "2,,,,,,," (a version-0x100 client of all points).
  void OnConnect(int socket);
  // Takes the client out of the map, removes every application and process
  // registration it made (not only its last), drops it as the current translator and
  // forgets it as a UI client.
  void OnDisconnect(int socket);
  // Comma text or invoke, by the first character.
  void OnMessage(int socket, const std::string& text);

  // -1 when invalid (logged), else HandleRequest's result.
  int32_t HandleTextRequest(std::string_view text, int socket);
  // -1 when the text is not an invoke or its name is unknown; else the request's result.
  int32_t HandleXmlRequest(std::string_view text, int socket);
  // "send_request": the members of the first argument (an object; none is an empty one).
  int32_t HandleSendRequest(int socket, const std::vector<ExternalValue>& arguments);
  // Creates or updates the client of `socket`; 0, -1 when the socket is not a client,
  // or the result of a configuration load.
  int32_t HandleRequest(int socket, int32_t version, int32_t type, const std::string& appName,
                        int32_t processId, const std::string& param);
  void SendVersion(int socket);
  // "resolution" with the desktop area's size in pixels.
  void SendResolution(int socket);
  void HandleSendThreshold(int socket, const std::vector<ExternalValue>& arguments);
  void HandleSetRawdataResolution(int socket, const std::vector<ExternalValue>& arguments);
  void HandleUiCommand(int socket, const std::vector<ExternalValue>& arguments);

  // True when the text (spaces removed) is empty, does not start with a decimal digit,
  // has fewer than five commas, or is longer than kMaxTextRequest.
  static bool IsInvalidTextRequest(std::string_view text);
  // The next field of comma text at `pos`: true with the text up to the next comma
  // (empty when absent) and `pos` after that comma; false when no comma follows (the
  // text after the last comma is never a field).
  static bool NextCommaField(std::string_view text, size_t& pos, std::string_view& field);
  // Type 0 becomes 1; SDK_ALL_POINTS clears SDK_APP_POINTS; SDK_ALL_GESTURES clears
  // SDK_APP_GESTURES.
  static int32_t NormaliseFlags(int32_t type);
  // A leading decimal number (leading white space skipped, no number 0), held at the
  // int32 range.
  static int32_t ReadDecimal(std::string_view text);
  // A configuration file name SDK_LOAD_CONFIG accepts.
  static bool IsPlainFileName(std::string_view name);
  // `text` for the log: at most kLoggedRequestBytes bytes, control bytes as '?', and
  // the length when cut.
  static std::string LoggedText(std::string_view text);

 private:
  bool MayChangeEngine(int socket, const char* what);
  // Logs `text` for a client once: the first dropped or refused request of a client is
  // logged, later ones are not (a client cannot flood the log).
  void LogOnce(int socket, const char* text);

  // What a client registered for its own translator, removed when it leaves.
  struct Registrations {
    std::set<std::string> apps;
    std::set<int32_t> pids;
  };
  // Records (app, pid) for `socket`; false when that would pass the client's cap.
  bool Register(int socket, const std::string& app, int32_t processId);

  SdkHost& host_;
  std::string dataFolder_;
  std::mutex registrationsMutex_;
  std::map<int, Registrations> registrations_;
  RateLimitedLog invalidLog_;
  std::mutex loggedMutex_;
  std::unordered_set<int> loggedClients_;
};

}  // namespace JY_KV_Service
