/*
 * Keeps an ordered chain of filter plug-ins and sends each frame of points through it, the output
 * lists of one plug-in being the input frames of the next. LoadFromFolder and EnableHFTableFilter
 * fill the chain; SetDeviceParams and UpdateCalibration store their blocks and forward them to the
 * plug-ins present. Libraries are opened without the list lock, so that FilterPoints is not held
 * up, and join the chain under it. The table filter has its own enabled flag and is recognised by
 * file name without case. EnableHFTableFilter relies on the folder stored by an earlier
 * LoadFromFolder call.
 */
#include "tracking/FilterPluginManager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/ErrorLogImpl.h"
#include "platform/DynamicLibrary.h"

namespace {

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, so a char above 127 has to pass as
  // unsigned.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

const std::string& TableFilterFile() {
  static const std::string name = platform::LibraryFileName(FilterPluginManager::kHFTableFilterName);
  return name;
}

// The plug-in libraries of `folder`, by their real names, in the order of their
// names compared without case (ties by the real names).
std::vector<std::string> ListLibraries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code forms, a missing or unreadable folder ends the loop with an empty or
  // partial list instead of an exception.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (EndsWithNoCase(name, ".so") && it->is_regular_file(ec)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string la = Lower(a), lb = Lower(b);
    return la != lb ? la < lb : a < b;
  });
  return names;
}

}  // namespace

FilterDeviceBlock MakeFilterDeviceBlock(const DeviceProperties& properties, uint16_t hardware_type,
                                        uint16_t firmware, int32_t width, int32_t height) {
  // Zeroing everything first fills the two spare bytes too, and FilterPlugin::InitDevice compares
  // whole blocks byte by byte.
  FilterDeviceBlock block{};
  WriteDeviceProperties(properties, block.properties);
  block.hardware_type = hardware_type;
  block.firmware = firmware;
  block.width = width;
  block.height = height;
  return block;
}

FilterPluginManager::FilterPluginManager() : input_(std::make_unique<FilterFrameBlock>()) {}

FilterPluginManager::~FilterPluginManager() { UnloadAll(); }

void FilterPluginManager::LoadFromFolder(const std::string& folder, std::vector<std::string>* failed) {
  if (folder.empty()) return;
  if (folder.front() != '/') {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("filter plugin folder is not an absolute path: %s\n", folder.c_str());
    return;
  }
  std::string dir = folder;
  if (dir.back() != '/') dir.push_back('/');
  std::lock_guard<std::mutex> toggle(toggle_mutex_);  // the table filter's state holds meanwhile
  {
    std::lock_guard<std::mutex> lock(mutex_);
    folder_ = dir;
  }
  for (const std::string& name : ListLibraries(dir)) {
    // Plug-ins added by this loop receive no stored blocks; the next SetDeviceParams and
    // UpdateCalibration calls supply them.
    auto plugin = std::make_unique<FilterPlugin>();
    if (!plugin->Load(dir + name, name)) {
      if (failed) failed->push_back(name);
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaving the scope destroys the lock before the plug-in, which was declared earlier, so the
    // unload happens outside the list lock.
    if (!table_filter_enabled_ && EqualsNoCase(name, TableFilterFile())) continue;  // unloaded here
    plugins_.push_back(std::move(plugin));
    has_plugins_.store(true, std::memory_order_release);
  }
}

void FilterPluginManager::SetDeviceParams(const FilterDeviceBlock& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_ = block;
  has_device_ = true;
  for (auto& plugin : plugins_) plugin->InitDevice(block);
}

void FilterPluginManager::UpdateCalibration(const FilterCalibrationBlock& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  calibration_ = block;
  has_calibration_ = true;
  for (auto& plugin : plugins_) plugin->UpdateCalibration(block);
}

void FilterPluginManager::UpdateCalibration(const double device_transform[16], const double calibration[16],
                                            int32_t reverse, int32_t orientation) {
  FilterCalibrationBlock block{};
  std::memcpy(block.device_transform, device_transform, sizeof block.device_transform);
  std::memcpy(block.calibration, calibration, sizeof block.calibration);
  block.reverse = reverse;
  block.orientation = orientation;
  UpdateCalibration(block);
}

bool FilterPluginManager::EnableHFTableFilter(bool on) {
  // The whole toggle runs under the toggle lock, so two calls at once load or
  // remove the table filter once. The list lock is taken only around list changes,
  // so frames keep flowing while the library loads.
  std::lock_guard<std::mutex> toggle(toggle_mutex_);
  if (on) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // toggle_mutex_ is still held after this lock ends, so the flag cannot change during the
      // load.
      if (table_filter_enabled_) return false;
    }
    const bool loaded = LoadHFTableFilter();
    std::lock_guard<std::mutex> lock(mutex_);
    table_filter_enabled_ = loaded;
    return loaded;
  }
  std::unique_ptr<FilterPlugin> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!table_filter_enabled_) return false;
    removed = TakeTableFilterLocked();
    table_filter_enabled_ = false;
  }
  removed.reset();  // unloaded outside the list lock, after it left the list
  return true;
}

std::unique_ptr<FilterPlugin> FilterPluginManager::TakeTableFilterLocked() {
  for (auto it = plugins_.begin(); it != plugins_.end(); ++it) {
    if (EqualsNoCase((*it)->FileName(), TableFilterFile())) {
      // Moved out before the erase, which would otherwise destroy the plug-in and unload its
      // library under the list lock.
      std::unique_ptr<FilterPlugin> taken = std::move(*it);
      plugins_.erase(it);
      has_plugins_.store(!plugins_.empty(), std::memory_order_release);
      return taken;
    }
  }
  return nullptr;
}

bool FilterPluginManager::LoadHFTableFilter() {
  std::string dir;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dir = folder_;
  }
  // The file is opened by its real name: the expected name, else the first file of
  // the folder that matches it without case.
  std::string name = TableFilterFile();
  std::error_code ec;
  if (!dir.empty() && !std::filesystem::exists(dir + name, ec)) {
    for (const std::string& candidate : ListLibraries(dir)) {
      if (EqualsNoCase(candidate, name)) {
        name = candidate;
        break;
      }
    }
  }
  auto plugin = std::make_unique<FilterPlugin>();
  if (!plugin->Load(dir + name, name)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // The stored blocks are replayed before the plug-in joins the chain, all under one lock. Once a
  // device block is stored, no frame reaches the plug-in uninitialised, and no settings change can
  // slip in between.
  if (has_device_) plugin->InitDevice(device_);
  if (has_calibration_) plugin->UpdateCalibration(calibration_);
  plugins_.push_back(std::move(plugin));
  has_plugins_.store(true, std::memory_order_release);
  return true;
}

std::vector<std::vector<FramePoint>> FilterPluginManager::FilterPoints(const std::vector<FramePoint>& points) {
  std::vector<std::vector<FramePoint>> current;
  // Held for the whole chain, since the plug-ins and the shared input_ block serve one frame at a
  // time.
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = points.size();
  if (count > FILTER_MAX_POINTS) {
    if (!warned_truncated_) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("filter plugins: a frame of %zu points was cut to 256\n", count);
      warned_truncated_ = true;
    }
    count = FILTER_MAX_POINTS;
  }
  // Even an empty input makes one list, so the first plug-in is still called, with a count of 0.
  current.emplace_back(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(count));
  for (auto& plugin : plugins_) {
    // If the first plug-in turns one frame into two blocks, the second runs twice and its results
    // are joined in order. A plug-in that returns 0 or less for a frame adds nothing; when next
    // ends up empty, later plug-ins are not called and the result is empty.
    std::vector<std::vector<FramePoint>> next;
    for (const auto& list : current) {
      FilterFrameBlock& block = *input_;
      // Clears the points left by the previous frame beyond the new count. The copy below fits, as
      // the first list is cut to 256 and FilterPlugin::Filter limits the others to the same.
      std::memset(static_cast<void*>(&block), 0, sizeof block);
      block.count = static_cast<int32_t>(list.size());
      if (!list.empty()) std::memcpy(static_cast<void*>(block.points), list.data(), list.size() * sizeof(FramePoint));
      plugin->Filter(block, next);
    }
    current = std::move(next);
  }
  return current;
}

void FilterPluginManager::UnloadAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Destroying each plug-in releases its handle and library. The stored device and calibration
  // blocks stay, ready for a table filter loaded later.
  plugins_.clear();
  has_plugins_.store(false, std::memory_order_release);
  folder_.clear();
}

// Asked once per frame: the flag, not the lock. An answer taken while another thread
// changes the list is the answer just before or just after the change, as with the lock.
bool FilterPluginManager::HasPlugins() const { return has_plugins_.load(std::memory_order_acquire); }

bool FilterPluginManager::IsHFTableFilterLoaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& plugin : plugins_)
    if (EqualsNoCase(plugin->FileName(), TableFilterFile())) return true;
  return false;
}

std::vector<std::string> FilterPluginManager::PluginNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& plugin : plugins_) names.push_back(plugin->FileName());
  return names;
}
