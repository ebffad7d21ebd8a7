/*
 * Holds the engine's XML settings as one TinyXML document and turns its sections into typed values
 * for the callers. Load parses the file but looks up no section, so IndexElements must follow
 * before the readers find anything beyond their defaults. The readers work from elements_, raw
 * pointers into document_, and from profiles_, so both are reset whenever the document is
 * replaced. Edits made through Document reach the disk by Save, which indexes again afterwards.
 * ReadOptionBlock gathers the results of the smaller readers into one block.
 */
#include "helper/HelperSettings.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/ErrorLogImpl.h"
#include "foundation/XmlAttributeReaders.h"
#include "platform/XmlDocumentLoad.h"

namespace {

// IndexElements stores the section named at position i in elements_[i], so this order must stay
// that of the Section enum; a swapped pair would hand the readers the wrong section.
constexpr const char* kSectionNames[HelperSettings::kSectionCount] = {
    "gesture_tolerance", "server", "ui_config", "record_option", "tuio",
    "coordinate_option", "device_option", "display_mode", "taskbar_optimization",
    "charmbar_optimization", "multi_display_screen_manager", "ui_options",
    "digitizer_options", "win_native_touch", "disable_border_touch"};

void LogError(const char* text) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s", text);
}

// "true" 1, "false" 0, anything else keeps `field`.
void ReadBoolField(const TiXmlElement* element, const char* name, int32_t& field) {
  // A field that holds some other non-zero number is left as it is when the attribute gives no
  // usable value, because only a successful read writes back.
  bool value = field != 0;
  if (ReadBoolAttribute(element, name, value)) field = value ? 1 : 0;
}

void ReadBoolByte(const TiXmlElement* element, const char* name, bool& value) {
  ReadBoolAttribute(element, name, value);
}

}  // namespace

const char* HelperSettings::SectionName(Section section) { return kSectionNames[section]; }

HelperSettings::HelperSettings() : document_(std::make_unique<TiXmlDocument>()) {}
HelperSettings::~HelperSettings() = default;

bool HelperSettings::Load(const std::string& path, const std::string& save_path, std::string* error) {
  save_path_ = save_path;
  document_ = std::make_unique<TiXmlDocument>();
  // These pointers lead into the document just released and would dangle if kept.
  elements_.fill(nullptr);
  profiles_ = device::CalibrationProfileConfig{};
  std::string why;
  if (!platform::LoadXmlFile(path, *document_, platform::XmlEncoding::kUnknown, &why)) {
    if (error != nullptr) {
      *error = platform::IsXmlRefusal(*document_) ? "refused: " + why : why;
      // TinyXML's position, when the fault has one.
      if (!platform::IsXmlRefusal(*document_) && document_->ErrorRow() > 0) {
        *error += " at line " + std::to_string(document_->ErrorRow()) + ", column " +
                  std::to_string(document_->ErrorCol());
      }
    }
    // A failed parse can leave part of a tree behind; with a new document RootElement is null, so
    // IndexElements then returns false.
    document_ = std::make_unique<TiXmlDocument>();
    return false;
  }
  return true;
}

bool HelperSettings::IndexElements() {
  elements_.fill(nullptr);
  profiles_ = device::CalibrationProfileConfig{};
  TiXmlElement* root = document_->RootElement();
  if (root == nullptr) return false;
  for (int i = 0; i < kSectionCount; ++i) elements_[i] = root->FirstChildElement(kSectionNames[i]);
  // Here the result is that of reading the profiles, so false can also come from a document that
  // has a root.
  if (elements_[kUiConfig] != nullptr) return profiles_.Read(elements_[kUiConfig]);
  return true;
}

bool HelperSettings::Save() {
  if (save_path_.empty()) {
    ErrorLogImpl::Instance().Write(" save config error:%s\n", "no file");
    return false;
  }
  // The temporary file sits beside the target because a rename cannot cross file systems; the old
  // settings stay in place until it succeeds.
  const std::string temporary = save_path_ + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) {
    ErrorLogImpl::Instance().Write(" save config error:%s\n", std::strerror(errno));
    return false;
  }
  const bool written = document_->SaveFile(file);
  // fclose flushes the last buffered data, so a full disk may show only here. It runs even when
  // SaveFile failed, so the handle is released either way.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), save_path_.c_str()) != 0) {
    ErrorLogImpl::Instance().Write(" save config error:%s\n", save_path_.c_str());
    std::remove(temporary.c_str());
    return false;
  }
  // Callers may have added, removed or replaced sections through Document, so the pointers and the
  // profiles are read anew.
  return IndexElements();
}

bool HelperSettings::ReadBoundWithDisplay() const {
  bool bound = false;
  ReadBoolAttribute(elements_[kCoordinateOption], "bound_with_display", bound);
  return bound;
}

void HelperSettings::GetCurrentCalibration(double (&matrix)[16]) const {
  for (double& v : matrix) v = 0;
  if (elements_[kUiConfig] == nullptr || profiles_.calibrations.empty()) return;
  // A negative profile means the first one. With two profiles, 1 is used as it is, while 2 is
  // logged and becomes 0.
  size_t index = profiles_.profile < 0 ? 0 : static_cast<size_t>(profiles_.profile);
  if (index >= profiles_.calibrations.size()) {
    LogError(" profile larger than the actual profiles, reset to be 0\n");
    index = 0;
  }
  for (int i = 0; i < 16; ++i) matrix[i] = profiles_.calibrations[index][static_cast<size_t>(i)];
}

device::ExpectedPoints HelperSettings::ExpectedPoints() const {
  if (elements_[kUiConfig] == nullptr) return device::DefaultCalibrationTargets();
  return profiles_.expected_points;
}

bool HelperSettings::ReadCharmBarOptimization(CharmBarOptimization& out) const {
  const TiXmlElement* e = elements_[kCharmbarOptimization];
  if (e == nullptr) return false;
  bool use = false;
  ReadBoolAttribute(e, "use", use);
  // When "use" is off the numbers in `out` keep the caller's values, but the application list
  // below is still gathered. When it is on they are cleared first, so a missing attribute gives 0.
  if (use) {
    out.top_optimization = false;
    ReadBoolAttribute(e, "top_optimization", out.top_optimization);
    out.tolerance = 0;
    out.corner_tolerance = 0;
    out.imitate_pixel = 0;
    out.tolerance_move = 0;
    ReadIntAttribute(e, "tolerance", out.tolerance);
    ReadDoubleAttribute(e, "corner_tolerance", out.corner_tolerance);
    ReadIntAttribute(e, "imitate_pixel", out.imitate_pixel);
    ReadIntAttribute(e, "tolerance_move", out.tolerance_move);
  }
  for (const TiXmlElement* app = e->FirstChildElement("app_options"); app != nullptr;
       app = app->NextSiblingElement("app_options")) {
    const char* name = AttributeText(app, "name");
    if (name == nullptr) continue;
    bool app_use = false;
    ReadBoolAttribute(app, "use", app_use);
    out.apps.emplace(ToLowerAscii(name), app_use);  // the first entry of a name wins
  }
  return use;
}

void HelperSettings::ReadTuioSettings(int32_t& tuio_support, int32_t& flash_support, std::string& udp_host,
                                      int32_t& udp_port, int32_t& tcp_port) const {
  const TiXmlElement* tuio = elements_[kTuio];
  if (tuio == nullptr) return;
  ReadBoolField(tuio, "tuio_support", tuio_support);
  ReadBoolField(tuio, "flash_tuio_support", flash_support);
  // Each flag marks that the first server of its type has been seen, even if it lacked a host or
  // port; a second "udp" entry does not fill the gap.
  bool udp_done = false;
  bool tcp_done = false;
  for (const TiXmlElement* s = tuio->FirstChildElement("server"); s != nullptr;
       s = s->NextSiblingElement("server")) {
    const char* type = AttributeText(s, "type");
    if (!udp_done && SameWord(type, "udp")) {
      udp_done = true;
      if (const char* host = AttributeText(s, "host")) udp_host = host;
      ReadIntAttribute(s, "port", udp_port);
    } else if (!tcp_done && SameWord(type, "tcp")) {
      tcp_done = true;
      ReadIntAttribute(s, "port", tcp_port);
    }
  }
}

void HelperSettings::ReadDeviceOptions(bool& auto_scale, int32_t& fps, float& pressure_ratio,
                                       bool& detect_non_usb, bool& hf_table_mode, bool& hc_mode) const {
  auto_scale = true;
  const TiXmlElement* e = elements_[kDeviceOption];
  if (e == nullptr) return;
  ReadBoolByte(e, "enable_auto_scale", auto_scale);
  ReadIntAttribute(e, "fps", fps);
  // The attribute is read as a double and the float is written only on success, so an absent ratio
  // leaves the caller's value untouched.
  double ratio = pressure_ratio;
  if (ReadDoubleAttribute(e, "pressure_ratio", ratio)) pressure_ratio = static_cast<float>(ratio);
  ReadBoolByte(e, "detect_non_usb_device", detect_non_usb);
  ReadBoolByte(e, "is_hf_table_mode", hf_table_mode);
  ReadBoolByte(e, "is_hc_mode", hc_mode);
}

// The attribute on the server element wins over the translator tuples, which are consulted only
// when it is absent; with neither, simulation stays on.
void HelperSettings::ReadMouseKeySimulation(bool& simulation, bool& global_gesture) const {
  simulation = true;
  const TiXmlElement* server = elements_[kServer];
  if (server == nullptr) return;
  if (AttributeText(server, "enable_mouse_key_simulation") != nullptr) {
    ReadBoolAttribute(server, "enable_mouse_key_simulation", simulation);
  } else if (const TiXmlElement* manager = server->FirstChildElement("translator_manager")) {
    for (const TiXmlElement* t = manager->FirstChildElement("tuple"); t != nullptr;
         t = t->NextSiblingElement("tuple")) {
      if (!SameWord(AttributeText(t, "operation"), "assign") || !SameWord(AttributeText(t, "left"), "default")) {
        continue;
      }
      const char* right = AttributeText(t, "right");
      if (SameWord(right, "default")) simulation = true;
      if (SameWord(right, "no_action")) simulation = false;
      // The first tuple that assigns "default" decides. A right side other than the two words
      // above leaves simulation on, and later tuples are not looked at.
      break;
    }
  }
  ReadBoolAttribute(server, "enable_global_gesture", global_gesture);
}

// Several fields are written only when their attribute is found, which is why the block has to
// come in zeroed.
void HelperSettings::ReadOptionBlock(OptionBlock& block) const {
  block.size = static_cast<int32_t>(OptionBlock::kWireSize);
  const TiXmlElement* record = elements_[kRecordOption];
  ReadBoolField(record, "log", block.log);
  ReadBoolField(record, "data", block.data);

  std::string host;
  ReadTuioSettings(block.tuio_support, block.flash_tuio_support, host, block.udp_port, block.tcp_port);
  block.SetTuioHost(host);

  block.bound_with_display = ReadBoundWithDisplay() ? 1 : 0;

  // Self checking is on and twinkling off unless ui_options says otherwise, so both are set before
  // the read.
  block.enable_self_checking = 1;
  block.enable_error_twinkle = 0;
  ReadBoolField(elements_[kUiOptions], "enable_self_checking", block.enable_self_checking);
  ReadBoolField(elements_[kUiOptions], "enable_error_twinkle", block.enable_error_twinkle);

  // The double-click and writing optimisation enables are held by the digitizer
  // options of the gesture layer; without it they stay 0.

  bool auto_scale = true, detect = false, hf = false, hc = false;
  float ratio = 0.0f;
  int32_t fps = 0;
  ReadDeviceOptions(auto_scale, fps, ratio, detect, hf, hc);
  block.enable_auto_scale = auto_scale ? 1 : 0;
  block.fps = fps;
  block.pressure_ratio = ratio;
  block.detect_non_usb_device = detect ? 1 : 0;
  block.is_hf_table_mode = hf ? 1 : 0;
  block.is_hc_mode = hc ? 1 : 0;

  bool simulation = true, global_gesture = false;
  ReadMouseKeySimulation(simulation, global_gesture);
  block.enable_mouse_key_simulation = simulation ? 1 : 0;
  block.enable_global_gesture = global_gesture ? 1 : 0;

  const TiXmlElement* native = elements_[kWinNativeTouch];
  const char* touch = AttributeText(native, "enable_touch");
  // Touch is on unless the text is "false": an absent attribute or a word such as "no" gives 1.
  block.enable_touch = (touch != nullptr && EqualsNoCase(touch, "false")) ? 0 : 1;
  ReadIntAttribute(native, "enable_passive_pen", block.enable_passive_pen);
  ReadIntAttribute(elements_[kDisableBorderTouch], "disable_border_touch", block.disable_border_touch);
  block.reserved = 0;
}
