// A command sender that records what a screen hands it.
#pragma once

#include <vector>

#include "device/DeviceCommands.h"

class RecordingCommandSender : public device::ICommandSender {
 public:
  bool IsHidOpen() const override { return hid_open; }
  bool IsBulkOpen() const override { return bulk_open; }
  int Deliver(const UsbCommandReport& command) override {
    sent.push_back(command);
    return status;
  }

  bool hid_open = true;
  bool bulk_open = true;
  int status = 0;
  std::vector<UsbCommandReport> sent;
};
