/*
 * Runs a TUIO client on a UDP port with this object as its listener. Each Open builds a fresh
 * client, and the stored source address is passed to it then, so a new source host takes effect at
 * the next Open.
 */
#include "tuio/UdpTuioClientWrapper.h"

#include "foundation/ErrorLogImpl.h"

namespace JY_KV_Service {

UdpTuioClientWrapper::~UdpTuioClientWrapper() { Close(); }

int UdpTuioClientWrapper::SetSourceHost(const char* host) {
  if (host == nullptr || *host == '\0') {
    source_address_ = 0;
    return 0;
  }
  uint32_t address = 0;
  // A failed lookup keeps the previous source address.
  if (!ResolveHostName(host, &address)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("tuio source host %s not found\n", host);
    return -1;
  }
  source_address_ = address;
  return 0;
}

int UdpTuioClientWrapper::Open(int kind, const char* host, int port) {
  // Another kind is refused before Close, so a client already open carries on.
  if (kind != 2) return -1;
  Close();
  uint32_t bind_address = IpEndpoint::kAnyAddress;
  if (host != nullptr && *host != '\0' && !ResolveHostName(host, &bind_address)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("tuio input address %s not found\n", host);
    return -1;
  }
  client_ = std::make_unique<TUIO::TuioClient>(port, bind_address);
  // Filter and listener are in place before Connect, so no early message misses them.
  client_->SetSourceFilter(source_address_);
  client_->AddListener(this);
  client_->Connect();
  return client_->IsConnected() ? 0 : -1;
}

int UdpTuioClientWrapper::Close() {
  if (client_ && client_->IsConnected()) {
    client_->Disconnect();
    client_->RemoveAllListeners();
  }
  client_.reset();
  return 0;
}

}  // namespace JY_KV_Service
