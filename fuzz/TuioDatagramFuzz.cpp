// TUIO::TuioClient::ProcessPacket on one datagram, delivered to a TuioClientWrapper (the XML one, never opened)
// as the listener. A fresh client per input resets the held items and the session
// clock. The client's socket is bound to the loopback address and never read: the
// receive thread is not started.
#include "fuzz/FuzzSupport.h"
#include "tuio/TuioClient.h"
#include "tuio/FlashTuioClientWrapper.h"

KAVREL_FUZZ_ENTRY {
  if (size > 65507) return 0;
  JY_KV_Service::FlashTuioClientWrapper listener;  // never opened
  TUIO::TuioClient client(JY_KV_Service::IpEndpoint::kAnyPort, JY_KV_Service::kLoopbackAddress);
  client.AddListener(&listener);
  JY_KV_Service::IpEndpoint source{JY_KV_Service::kLoopbackAddress, 3333};
  // The datagram twice: the second pass meets the items the first one left.
  client.ProcessPacket(reinterpret_cast<const char*>(data), static_cast<int>(size), source);
  client.ProcessPacket(reinterpret_cast<const char*>(data), static_cast<int>(size), source);
  client.RemoveAllListeners();
  return 0;
}
