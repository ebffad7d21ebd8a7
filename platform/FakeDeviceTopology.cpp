/*
 * Answers device-tree queries from tables that a test fills. Nodes are keyed by number and name
 * their parent by number; interfaces refer to nodes the same way, while USB strings, device lists
 * and published paths stand on their own. Setters and queries share one mutex, so the tree may
 * change while another thread reads it. Device paths match without regard to case, published names
 * exactly.
 */
#include "platform/FakeDeviceTopology.h"

#include <algorithm>
#include <cwctype>

namespace platform {
namespace {

std::wstring Lower(const std::wstring& s) {
  std::wstring out = s;
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

}  // namespace

uint32_t FakeDeviceTopology::AddNode(uint32_t parent, uint32_t problem) {
  std::lock_guard lock(mutex_);
  // Numbers start at 1, which leaves 0 free to mean "no node". Removed nodes stay in the map, so
  // numbers are not reused: after 1, 2 and 3, removing 3 still makes the next one 4.
  const uint32_t id = nodes_.empty() ? 1 : nodes_.rbegin()->first + 1;
  nodes_[id] = Node{parent, problem, true, {}, {}};
  return id;
}

void FakeDeviceTopology::RemoveNode(uint32_t node) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  // Just a flag: the node's interfaces stay listed and its children keep its number, though
  // ParentNode now fails for them.
  if (it != nodes_.end()) it->second.present = false;
}

void FakeDeviceTopology::SetProblem(uint32_t node, uint32_t problem) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  if (it != nodes_.end()) it->second.problem = problem;
}

void FakeDeviceTopology::AddInterface(DeviceInterfaceClass cls, const std::wstring& path,
                                      uint32_t node) {
  std::lock_guard lock(mutex_);
  interfaces_.push_back({cls, path, node});
}

void FakeDeviceTopology::RemoveInterface(const std::wstring& path) {
  std::lock_guard lock(mutex_);
  const std::wstring l = Lower(path);
  // Drops every interface with this path, whatever its class or node. Strings set for the path
  // stay.
  std::erase_if(interfaces_, [&](const Interface& i) { return Lower(i.path) == l; });
}

void FakeDeviceTopology::SetUsbString(const std::wstring& path, uint8_t index, std::wstring text) {
  std::lock_guard lock(mutex_);
  // The key is lowered here and again in ReadUsbString, so both must keep using the same
  // conversion.
  strings_[{Lower(path), index}] = std::move(text);
}

void FakeDeviceTopology::SetUsbDevices(std::optional<std::vector<UsbDeviceInfo>> devices) {
  std::lock_guard lock(mutex_);
  usb_devices_ = std::move(devices);
}

void FakeDeviceTopology::SetComPorts(std::optional<std::vector<ComPortInfo>> ports) {
  std::lock_guard lock(mutex_);
  com_ports_ = std::move(ports);
}

void FakeDeviceTopology::SetPublishedPath(const std::string& name, PublishedPathStatus status,
                                          const std::string& path) {
  std::lock_guard lock(mutex_);
  published_[name] = {status, path};
}

// Gives 0 for an unknown path. The node's presence is not checked, so a removed node's number can
// come back.
uint32_t FakeDeviceTopology::ParentNodeOfPath(const std::wstring& path) {
  std::lock_guard lock(mutex_);
  const std::wstring l = Lower(path);
  uint32_t found = 0;
  for (const auto& i : interfaces_) {
    if (Lower(i.path) == l) found = i.node;  // the last match wins
  }
  return found;
}

// Walks the map upward from `node`, which is the order of adding. With nodes 1 (parent 0), 2
// (parent 1) and 3 (parent 0), the sibling after 1 is 3. `error` is written only when there is
// none, so callers must go by the 0 result.
uint32_t FakeDeviceTopology::NextSibling(uint32_t node, uint32_t* error) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  if (it != nodes_.end() && it->second.present) {
    const uint32_t parent = it->second.parent;
    for (auto next = std::next(it); next != nodes_.end(); ++next) {
      if (next->second.present && next->second.parent == parent) return next->first;
    }
  }
  if (error) *error = kNodeErrorNoSuchDevNode;
  return 0;
}

void FakeDeviceTopology::SetNodeText(uint32_t node, std::wstring description, std::wstring device_id) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return;
  it->second.description = std::move(description);
  it->second.device_id = std::move(device_id);
}

uint32_t FakeDeviceTopology::ParentNode(uint32_t node, uint32_t* error) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  // A root, an unknown node and a removed one all end in the same error.
  if (it != nodes_.end() && it->second.present && it->second.parent != 0) {
    auto parent = nodes_.find(it->second.parent);
    if (parent != nodes_.end() && parent->second.present) return it->second.parent;
  }
  if (error) *error = kNodeErrorNoSuchDevNode;
  return 0;
}

bool FakeDeviceTopology::NodeDescription(uint32_t node, std::wstring* text) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  // An empty text counts as no description, so setting one to "" makes this query fail.
  if (it == nodes_.end() || !it->second.present || it->second.description.empty()) return false;
  *text = it->second.description;
  return true;
}

bool FakeDeviceTopology::NodeDeviceId(uint32_t node, std::wstring* id) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  if (it == nodes_.end() || !it->second.present || it->second.device_id.empty()) return false;
  *id = it->second.device_id;
  return true;
}

bool FakeDeviceTopology::NodeProblem(uint32_t node, uint32_t* problem) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(node);
  if (it == nodes_.end() || !it->second.present) return false;
  *problem = it->second.problem;
  return true;
}

std::vector<std::wstring> FakeDeviceTopology::InterfacesOfNode(DeviceInterfaceClass cls,
                                                               uint32_t node) {
  std::lock_guard lock(mutex_);
  std::vector<std::wstring> out;
  for (const auto& i : interfaces_) {
    if (i.cls == cls && i.node == node) out.push_back(i.path);
  }
  return out;
}

// Keeps the order of adding and includes interfaces whose node was removed.
std::vector<std::pair<std::wstring, uint32_t>> FakeDeviceTopology::ListInterfaces(
    DeviceInterfaceClass cls) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::wstring, uint32_t>> out;
  for (const auto& i : interfaces_) {
    if (i.cls == cls) out.emplace_back(i.path, i.node);
  }
  return out;
}

bool FakeDeviceTopology::ListUsbDevices(std::vector<UsbDeviceInfo>* devices) {
  std::lock_guard lock(mutex_);
  devices->clear();
  // No list means the query fails; an empty list, the default, succeeds with no devices. The
  // output is emptied in both cases.
  if (!usb_devices_) return false;
  *devices = *usb_devices_;
  return true;
}

bool FakeDeviceTopology::ReadUsbString(const std::wstring& path, uint8_t index,
                                       std::wstring* text) {
  std::lock_guard lock(mutex_);
  auto it = strings_.find({Lower(path), index});
  if (it == strings_.end()) return false;
  *text = it->second;
  return true;
}

int FakeDeviceTopology::ListComPorts(std::vector<ComPortInfo>* ports) {
  std::lock_guard lock(mutex_);
  // Unlike ListUsbDevices, a failure leaves the caller's list as it was.
  if (!com_ports_) return -1;
  *ports = *com_ports_;
  return static_cast<int>(ports->size());
}

PublishedPathStatus FakeDeviceTopology::ReadPublishedPath(const std::string& name,
                                                          std::string* path) {
  std::lock_guard lock(mutex_);
  auto it = published_.find(name);
  if (it == published_.end()) return PublishedPathStatus::kNone;
  // The stored path is handed out for kFound only; with another status `path` keeps its old value.
  if (it->second.first == PublishedPathStatus::kFound) *path = it->second.second;
  return it->second.first;
}

}  // namespace platform
