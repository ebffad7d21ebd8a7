// A window-server stand-in for the SDK protocol: the client map, the UI set and the
// screen-information map as the window server keeps them, with every other request
// recorded. Sends are recorded too; a derived host may forward them to a real socket
// server (SendToSocket, HasClient and PeerIsLoopback are virtual).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gestures/sdk/SdkPorts.h"

namespace sdktest {

using namespace JY_KV_Service;

// A configured translator that only has a name.
class NamedTranslator : public GestureTranslator {
 public:
  explicit NamedTranslator(std::string name) : name_(std::move(name)) {}
  void OnGesture(const GestureEvent&) override {}
  std::string GetName() const override { return name_; }

 private:
  std::string name_;
};

// Implements the host side of the protocol in memory. Two locks split the state: mutex_ covers the
// recorded requests and sends, mapMutex_ covers the client map. Code that holds mapMutex_ may go
// on to take mutex_, as a send from inside ForEachClient does, so nothing here takes them in the
// opposite order. The public fields carry no lock of their own; a test that reads them directly
// must do so while no other thread is using the host.
class SdkRecordingHost : public SdkHost {
 public:
  // --- what the test sets ---
  std::set<int> connected;  // sockets that count as clients of the server
  // Returned by RemoteCommandsAllowed; when true, peers listed in remotePeers may also change the
  // engine.
  bool remoteCommands = false;
  std::set<int> remotePeers;  // sockets whose peer is not loopback
  bool uiCallbackInstalled = true;
  // What LoadTranslatorConfig returns for each path, so a test can tell a load that reached the
  // host from one refused earlier.
  int32_t loadResult = 0;
  // Looked up by exact name, unlike RemoveAppEntries, which ignores case.
  std::map<std::string, std::shared_ptr<GestureTranslator>> configured;

  // --- what the protocol did ---
  struct Sent {
    int socket;
    std::string text;
  };
  std::vector<Sent> sent;
  // Called with each message before it is recorded (on the sending thread).
  std::function<void(int socket, std::string_view text)> on_send;
  std::map<int32_t, std::shared_ptr<GestureTranslator>> byPid;
  std::map<std::string, std::shared_ptr<GestureTranslator>> byApp;
  std::vector<std::string> loads;
  std::vector<std::string> removedApps;
  std::vector<int32_t> forgottenPids;
  std::shared_ptr<GestureTranslator> current;
  struct UiCall {
    int socket;
    int32_t command;
    std::vector<ExternalValue> args;
  };
  std::vector<UiCall> uiCalls;
  std::set<int> uiClients;
  std::map<std::string, ScreenInfo> screens;

  // Texts sent to `socket`, in order.
  std::vector<std::string> SentTo(int socket) const {
    // Returns copies made under the lock, so the caller can walk the texts while further sends are
    // recorded.
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> out;
    for (const Sent& s : sent) {
      if (s.socket == socket) out.push_back(s.text);
    }
    return out;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> guard(mutex_);
    sent.clear();
  }
  size_t ClientCount() const {
    std::lock_guard<std::mutex> guard(mapMutex_);
    return clients_.size();
  }
  // Sends "reply_to_ui" to every UI client (what the window server's NotifyUi does).
  void NotifyUi(int32_t code, const std::vector<ExternalValue>& values) {
    // The set is copied so that mutex_ is free again before the replies go out. SendUiReply ends
    // in SendToSocket, which takes mutex_ itself, and a std::mutex must not be locked twice by one
    // thread.
    std::set<int> targets;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      targets = uiClients;
    }
    for (int socket : targets) {
      // A socket in the UI set whose client has already been taken from the map is skipped.
      if (std::shared_ptr<SdkClient> client = FindClient(socket)) client->SendUiReply(code, values);
    }
  }

  // --- SdkHost ---
  void SendToSocket(int socket, std::string_view text) override {
    // The hook runs before the lock is taken, so it may call SentTo or FindClient. The exception
    // is a send made from inside ForEachClient, where mapMutex_ is held and FindClient would
    // block.
    if (on_send) on_send(socket, text);
    std::lock_guard<std::mutex> guard(mutex_);
    sent.push_back({socket, std::string(text)});
  }
  bool HasClient(int socket) const override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Asks the list the test sets, not the client map: a socket counts as connected before its
    // translator exists.
    return connected.count(socket) != 0;
  }
  std::shared_ptr<SdkClient> FindClient(int socket) override {
    std::lock_guard<std::mutex> guard(mapMutex_);
    auto it = clients_.find(socket);
    return it == clients_.end() ? nullptr : it->second;
  }
  std::shared_ptr<SdkClient> FindOrCreateClient(int socket,
                                                const std::function<std::shared_ptr<SdkClient>()>& make) override {
    std::lock_guard<std::mutex> guard(mapMutex_);
    auto it = clients_.find(socket);
    if (it != clients_.end()) return it->second;
    // Runs under mapMutex_, so two callers cannot both create a client for one socket. In return,
    // make must not call back into the client map. A null result is handed on but not stored, and
    // the next call tries again.
    std::shared_ptr<SdkClient> client = make();
    if (client) clients_.emplace(socket, client);
    return client;
  }
  std::shared_ptr<SdkClient> TakeClient(int socket) override {
    std::lock_guard<std::mutex> guard(mapMutex_);
    auto it = clients_.find(socket);
    if (it == clients_.end()) return nullptr;
    // The entry leaves the map and ownership passes to the caller, so a second call for the same
    // socket gets null.
    std::shared_ptr<SdkClient> client = std::move(it->second);
    clients_.erase(it);
    return client;
  }
  void ForEachClient(const std::function<void(SdkClient&)>& fn) override {
    std::lock_guard<std::mutex> guard(mapMutex_);
    // The callback runs with mapMutex_ held: it may send, but must not look up, create or take
    // clients.
    for (auto& [socket, client] : clients_) fn(*client);
  }
  void AddUiClient(int socket) override {
    std::lock_guard<std::mutex> guard(mutex_);
    uiClients.insert(socket);
  }
  void RemoveUiClient(int socket) override {
    std::lock_guard<std::mutex> guard(mutex_);
    uiClients.erase(socket);
  }
  void SetTranslatorForPid(int32_t processId, std::shared_ptr<GestureTranslator> translator) override {
    std::lock_guard<std::mutex> guard(mutex_);
    byPid[processId] = std::move(translator);
  }
  void SetAppTranslator(const std::string& appName, std::shared_ptr<GestureTranslator> translator) override {
    std::lock_guard<std::mutex> guard(mutex_);
    byApp[appName] = std::move(translator);
  }
  std::shared_ptr<GestureTranslator> FindTranslatorByName(const std::string& name) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = configured.find(name);
    return it == configured.end() ? nullptr : it->second;
  }
  int32_t LoadTranslatorConfig(const std::string& path) override {
    std::lock_guard<std::mutex> guard(mutex_);
    loads.push_back(path);
    return loadResult;
  }
  void RemoveAppEntries(const std::string& appName) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Recorded even when no entry matches, so a test sees the request itself and not just its
    // effect.
    removedApps.push_back(appName);
    for (auto it = byApp.begin(); it != byApp.end();) {
      // Compares without case, so removing app.exe also removes an entry stored as APP.EXE. The
      // iterator continues from what erase returns, because the erased one is no longer valid.
      it = EqualsNoCase(it->first, appName) ? byApp.erase(it) : std::next(it);
    }
  }
  void ForgetProcess(int32_t processId) override {
    std::lock_guard<std::mutex> guard(mutex_);
    forgottenPids.push_back(processId);
    byPid.erase(processId);
  }
  void DropCurrentTranslator(const std::shared_ptr<GestureTranslator>& translator) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Reset only when the given translator is the current one; a client that leaves must not clear
    // somebody else's.
    if (current == translator) current.reset();
  }
  void ForEachScreenInfo(const std::function<void(const ScreenInfo&)>& fn) override {
    std::lock_guard<std::mutex> guard(screenMutex_);
    // A lock of its own keeps mutex_ free, so the callback may send the screen to a client.
    for (const auto& [serial, info] : screens) fn(info);
  }
  bool HasUiCommandCallback() const override { return uiCallbackInstalled; }
  void RunUiCommand(int socket, int32_t command, const std::vector<ExternalValue>& args) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      uiCalls.push_back({socket, command, args});
    }
    // Answers at once on the calling thread, after mutex_ is released because the reply is
    // recorded under it. A test therefore finds reply_to_ui as soon as the request returns.
    if (std::shared_ptr<SdkClient> client = FindClient(socket)) client->SendUiReply(command, {ExternalValue(int32_t{0})});
  }
  bool PeerIsLoopback(int socket) const override {
    std::lock_guard<std::mutex> guard(mutex_);
    // A socket counts as local unless the test lists it as remote.
    return remotePeers.count(socket) == 0;
  }
  bool RemoteCommandsAllowed() const override { return remoteCommands; }

 protected:
  static bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i];
      char y = b[i];
      // Folds the letters A to Z and leaves other bytes as they are, independent of the locale.
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  }

  mutable std::mutex mutex_;
  mutable std::mutex mapMutex_;
  std::mutex screenMutex_;
  std::unordered_map<int, std::shared_ptr<SdkClient>> clients_;
};

}  // namespace sdktest
