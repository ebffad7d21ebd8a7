// The device tree for tests: nodes, interfaces and strings are set by hand.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/DeviceTopology.h"

namespace platform {

class FakeDeviceTopology : public DeviceTopology {
 public:
  // Adds a present node under `parent` (0: a root) and returns its number. The
  // siblings of a node are the nodes of the same parent, in the order added.
  uint32_t AddNode(uint32_t parent = 0, uint32_t problem = 0);
  // The node is no longer present: its status cannot be read and it is nobody's sibling.
  void RemoveNode(uint32_t node);
  void SetProblem(uint32_t node, uint32_t problem);
  // The node's description and device id (none by default).
  void SetNodeText(uint32_t node, std::wstring description, std::wstring device_id);
  // An interface of `cls` on `node` (for kHid: the parent node the interface reports).
  void AddInterface(DeviceInterfaceClass cls, const std::wstring& path, uint32_t node);
  void RemoveInterface(const std::wstring& path);
  // A string descriptor of the device behind `path`.
  void SetUsbString(const std::wstring& path, uint8_t index, std::wstring text);
  void SetUsbDevices(std::optional<std::vector<UsbDeviceInfo>> devices);
  // std::nullopt makes ListComPorts give -1.
  void SetComPorts(std::optional<std::vector<ComPortInfo>> ports);
  void SetPublishedPath(const std::string& name, PublishedPathStatus status,
                        const std::string& path = {});

  uint32_t ParentNodeOfPath(const std::wstring& path) override;
  uint32_t NextSibling(uint32_t node, uint32_t* error) override;
  bool NodeProblem(uint32_t node, uint32_t* problem) override;
  uint32_t ParentNode(uint32_t node, uint32_t* error) override;
  bool NodeDescription(uint32_t node, std::wstring* text) override;
  bool NodeDeviceId(uint32_t node, std::wstring* id) override;
  std::vector<std::wstring> InterfacesOfNode(DeviceInterfaceClass cls, uint32_t node) override;
  std::vector<std::pair<std::wstring, uint32_t>> ListInterfaces(DeviceInterfaceClass cls) override;
  bool ListUsbDevices(std::vector<UsbDeviceInfo>* devices) override;
  bool ReadUsbString(const std::wstring& path, uint8_t index, std::wstring* text) override;
  int ListComPorts(std::vector<ComPortInfo>* ports) override;
  PublishedPathStatus ReadPublishedPath(const std::string& name, std::string* path) override;

 private:
  struct Node {
    uint32_t parent = 0;
    uint32_t problem = 0;
    bool present = true;
    std::wstring description;
    std::wstring device_id;
  };
  struct Interface {
    DeviceInterfaceClass cls;
    std::wstring path;
    uint32_t node;
  };
  std::mutex mutex_;
  std::map<uint32_t, Node> nodes_;
  std::vector<Interface> interfaces_;
  std::map<std::pair<std::wstring, uint8_t>, std::wstring> strings_;
  std::optional<std::vector<UsbDeviceInfo>> usb_devices_{std::vector<UsbDeviceInfo>{}};
  std::optional<std::vector<ComPortInfo>> com_ports_{std::vector<ComPortInfo>{}};
  std::map<std::string, std::pair<PublishedPathStatus, std::string>> published_;
};

}  // namespace platform
