/*
 * Makes the four endpoints together, so the accessors' references stay valid for the relay's
 * lifetime, and gives both inputs the same cursor size.
 */
#include "tuio/TuioSourceRelay.h"

TuioSourceRelay::TuioSourceRelay()
    : xml_server_(std::make_unique<JY_KV_Service::FlashTuioServerWrapper>()),
      udp_server_(std::make_unique<JY_KV_Service::TuioServerWrapper>()),
      xml_client_(std::make_unique<JY_KV_Service::FlashTuioClientWrapper>()),
      udp_client_(std::make_unique<JY_KV_Service::UdpTuioClientWrapper>()) {}

TuioSourceRelay::~TuioSourceRelay() {
  // Without these resets the members would go in reverse order of declaration, the UDP input
  // first.
  xml_client_.reset();
  udp_client_.reset();
  xml_server_.reset();
  udp_server_.reset();
}

void TuioSourceRelay::SetCursorSize(double width, double height) {
  xml_client_->SetCursorSize(width, height);
  udp_client_->SetCursorSize(width, height);
}
