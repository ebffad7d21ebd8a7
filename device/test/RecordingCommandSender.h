// A command sender that records what a screen hands it.
#pragma once

#include <algorithm>
#include <vector>

#include "device/protocol/DeviceCommands.h"

class RecordingCommandSender : public device::ICommandSender {
 public:
  bool IsHidOpen() const override { return hid_open; }
  bool IsBulkOpen() const override { return bulk_open; }
  int Deliver(const UsbCommandReport& command) override {
    sent.push_back(command);
    return status;
  }
  // How many of the recorded commands have exactly the bytes of `command`.
  int Count(const UsbCommandReport& command) const {
    int n = 0;
    for (const UsbCommandReport& c : sent) n += std::ranges::equal(c.Bytes(), command.Bytes()) ? 1 : 0;
    return n;
  }

  bool hid_open = true;
  bool bulk_open = true;
  int status = 0;
  std::vector<UsbCommandReport> sent;
};
