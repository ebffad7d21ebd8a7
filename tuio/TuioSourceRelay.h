// The TUIO endpoints a program keeps for one TUIO connection: both output endpoints
// (XML over TCP, OSC over UDP) and both input endpoints, made and destroyed
// together. Owners configure, open, start, stop and close the endpoints of their
// role directly; the others stay idle.
#pragma once

#include <memory>

#include "tuio/FlashTuioClientWrapper.h"
#include "tuio/FlashTuioServerWrapper.h"
#include "tuio/TuioServerWrapper.h"
#include "tuio/UdpTuioClientWrapper.h"

class TuioSourceRelay {
 public:
  // The four endpoints, each stopped or closed, coordinate mode 0.
  TuioSourceRelay();
  // Destroys the XML input, the UDP input, the XML output and the UDP output
  // endpoint, in that order; each stops or closes itself first.
  ~TuioSourceRelay();
  TuioSourceRelay(const TuioSourceRelay&) = delete;
  TuioSourceRelay& operator=(const TuioSourceRelay&) = delete;

  // The size given to cursor touches by both input endpoints, in TUIO units.
  void SetCursorSize(double width, double height);

  // The endpoints (each is used through its interface, IJYTuioServer or
  // IJYTuioClient; the classes add their transport's own settings).
  JY_KV_Service::FlashTuioServerWrapper& XmlServer() { return *xml_server_; }
  JY_KV_Service::TuioServerWrapper& UdpServer() { return *udp_server_; }
  JY_KV_Service::FlashTuioClientWrapper& XmlClient() { return *xml_client_; }
  JY_KV_Service::UdpTuioClientWrapper& UdpClient() { return *udp_client_; }

 private:
  std::unique_ptr<JY_KV_Service::FlashTuioServerWrapper> xml_server_;
  std::unique_ptr<JY_KV_Service::TuioServerWrapper> udp_server_;
  std::unique_ptr<JY_KV_Service::FlashTuioClientWrapper> xml_client_;
  std::unique_ptr<JY_KV_Service::UdpTuioClientWrapper> udp_client_;
};
