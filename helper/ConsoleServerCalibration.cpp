// Position calibration requested by an SDK client: begin (the screen reports raw
// positions), end (a projective mapping from the touched points onto the expected
// points is stored) and reset, for the single screen, a composite member and the
// multi-display screen.
//
// Locks: the settings lock first, then the single-screen lock or the composite lock
// (never both at once here); ApplyCalibration and the settings writers take the
// settings lock themselves (it is recursive).
#include <cmath>
#include <cstring>

#include "device/hid/DeviceEnumeration.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/PerspectiveMapping.h"
#include "gestures/base/ErrorLine.h"
#include "helper/ConsoleServer.h"
#include "helper/SubDisplayConfig.h"
#include "platform/Text.h"

using JY_KV_Service::ExternalArray;
using JY_KV_Service::ExternalResult;
using JY_KV_Service::ExternalValue;

namespace {

constexpr std::array<double, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The mapping of the pair's source quad onto its destination quad; false when the
// quads give no usable mapping (coincident or collinear points, a value that is not
// finite, a corner that misses its destination).
bool ComputeMapping(const ConsoleServer::QuadPair& pair, double (&matrix)[16]) {
  foundation::PerspectiveMapping mapping;
  if (!mapping.SetQuads(pair.destination.data(), pair.source.data())) return false;
  const foundation::Matrix4& result = mapping.Result();
  for (size_t i = 0; i < 16; ++i) {
    if (!std::isfinite(result[i])) return false;
    matrix[i] = result[i];
  }
  return true;
}

// The default quad placed into the cell (row, column) of a rows x columns grid.
ConsoleServer::Quad CellQuad(int row, int column, int rows, int columns) {
  ConsoleServer::Quad quad{};
  for (size_t i = 0; i < 4; ++i) {
    quad[2 * i] = ConsoleServer::kDefaultQuad[2 * i] / columns + column * 32768 / columns;
    quad[2 * i + 1] = ConsoleServer::kDefaultQuad[2 * i + 1] / rows + row * 32768 / rows;
  }
  return quad;
}

JY_KV_Service::SubDisplayConfig CellEntry(int row, int column, const ConsoleServer::Quad& quad) {
  JY_KV_Service::SubDisplayConfig cell;
  cell.row = row;
  cell.column = column;
  for (size_t i = 0; i < 4; ++i) {
    cell.calibration_points[i].x = quad[2 * i];
    cell.calibration_points[i].y = quad[2 * i + 1];
  }
  return cell;
}

// One entry per display of the grid, each with the default quad of its cell. A grid
// larger than any multi-display screen takes gives none.
std::vector<JY_KV_Service::SubDisplayConfig> DefaultCells(const device::MdsConfiguration& configuration) {
  constexpr int kMaxCells = 256;
  std::vector<JY_KV_Service::SubDisplayConfig> cells;
  const int rows = configuration.total_row;
  const int columns = configuration.total_col;
  if (rows <= 0 || columns <= 0 || rows > kMaxCells || columns > kMaxCells / rows) return cells;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      cells.push_back(CellEntry(row, column, CellQuad(row, column, rows, columns)));
    }
  }
  return cells;
}

// The cells as the settings keep them, under the configuration's name.
device::MdsConfiguration ToConfiguration(const std::wstring& name,
                                         const std::vector<JY_KV_Service::SubDisplayConfig>& cells) {
  device::MdsConfiguration configuration;
  configuration.name = name;
  for (const JY_KV_Service::SubDisplayConfig& cell : cells) {
    device::SubDisplayScreen sub;
    sub.row_in_matrix = cell.row;
    sub.col_in_matrix = cell.column;
    sub.calibration_points = cell.calibration_points;
    configuration.sub_screens[{cell.row, cell.column}] = sub;
  }
  return configuration;
}

// Ten numbers of a finish array: [a, b, x0, y0, .. x3, y3] (at least ten, the rest
// unused) or a display entry [row, column, x0 .. y3] (exactly ten).
bool ReadTenInts(const ExternalValue& value, std::array<int32_t, 10>& out, bool exact) {
  ExternalArray array;
  if (value.ToArray(array) != ExternalResult::kOk || array.size() < out.size()) return false;
  if (exact && array.size() != out.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    if (array[i].ToInt(out[i]) != ExternalResult::kOk) return false;
  }
  return true;
}

}  // namespace

ConsoleServer::Quad ConsoleServer::ExpectedQuad() {
  int32_t points[8];
  if (settings_.Element(HelperSettings::kDisplayMode) != nullptr && kv_server_ &&
      kv_server_->GetCalibrationExpectedPoints(points)) {
    Quad quad;
    std::memcpy(quad.data(), points, sizeof points);
    return quad;
  }
  return kDefaultQuad;
}

std::array<double, 16> ConsoleServer::SavedCalibration() const {
  std::lock_guard lock(calibration_mutex_);
  return saved_calibration_;
}

void ConsoleServer::KeepCalibrationAndGoRaw() {
  double current[16] = {};
  settings_.GetCurrentCalibrationProfile(current);
  {
    std::lock_guard saved(calibration_mutex_);
    std::copy(std::begin(current), std::end(current), saved_calibration_.begin());
  }
  double identity[16];
  std::copy(kIdentity.begin(), kIdentity.end(), identity);
  screen_factory_->SetScreenCalibration(identity, *single_screen_);
}

bool ConsoleServer::BeginCalibration(const std::string& serial) {
  const std::wstring wide = device::WideFromNarrow(serial);
  {
    // The single screen (the serial is not compared): raw until the calibration ends.
    std::lock_guard lock(single_mutex_);
    if (single_screen_) {
      KeepCalibrationAndGoRaw();
      return true;
    }
  }
  bool composite = false;
  {
    std::lock_guard lock(composite_mutex_);
    if (composite_screen_ && composite_screen_->HasMembers()) {
      composite_screen_->SetCalibrationMode(true, wide);
      composite = true;
    }
  }
  if (composite) {
    const Quad expected = ExpectedQuad();
    SetMemberCalibration(QuadPair{expected, expected}, wide);
    return true;
  }
  std::lock_guard lock(single_mutex_);
  if (multi_display_screen_ && multi_display_screen_->IsOpen()) {
    device::MdsConfiguration configuration;
    if (!multi_display_config_.FindScreen(wide, &configuration)) return false;
    multi_display_screen_->SetTrans(DefaultCells(configuration));
    return true;
  }
  return false;
}

bool ConsoleServer::EndCalibration(const std::vector<ExternalValue>& args) {
  int32_t mode = -1;
  if (args.empty()) return true;  // nothing asked, nothing done
  if (args[0].ToInt(mode) != ExternalResult::kOk) return false;
  if (mode == 1) {
    std::lock_guard lock(single_mutex_);
    if (single_screen_) {
      double saved[16];
      const std::array<double, 16> copy = SavedCalibration();
      std::copy(copy.begin(), copy.end(), saved);
      screen_factory_->SetScreenCalibration(saved, *single_screen_);
    }
    return true;
  }
  if (mode != 0) return true;

  // A finish: serial, target kind and the touched points, each of its kind.
  std::string serial;
  int32_t kind = -1;
  std::array<int32_t, 10> values{};
  if (args.size() < 4 || args[1].ToString(serial) != ExternalResult::kOk ||
      args[2].ToInt(kind) != ExternalResult::kOk || !ReadTenInts(args[3], values, false)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" calibration finish refused: arguments missing or of the wrong kind\n");
    return false;
  }
  const std::wstring wide = device::WideFromNarrow(serial);
  const Quad expected = ExpectedQuad();
  switch (kind) {
    case 0: {
      const std::array<int32_t, 4> side = SideMap();
      QuadPair pair{expected, {}};
      for (size_t i = 0; i < 4; ++i) {
        const auto place = static_cast<size_t>(side[i] & 3);
        pair.source[2 * place] = values[2 + 2 * i];
        pair.source[2 * place + 1] = values[3 + 2 * i];
      }
      return ApplySingleScreenCalibration(pair);
    }
    case 2: {
      QuadPair pair{expected, {}};
      std::copy(values.begin() + 2, values.end(), pair.source.begin());
      return SetMemberCalibration(pair, wide);
    }
    case 1: {
      device::MdsConfiguration configuration;
      const bool configured = multi_display_config_.FindScreen(wide, &configuration);
      std::vector<JY_KV_Service::SubDisplayConfig> cells;
      for (size_t a = 3; a < args.size(); ++a) {
        std::array<int32_t, 10> entry{};
        if (!ReadTenInts(args[a], entry, true)) {
          JY_KV_Service::LogError(" calibration finish refused: a display entry is not 10 numbers\n");
          return false;
        }
        const int32_t row = entry[0];
        const int32_t column = entry[1];
        if (!configured || row < 0 || column < 0 || row >= configuration.total_row ||
            column >= configuration.total_col) {
          JY_KV_Service::LogError(" calibration finish refused: a display lies outside the configured grid\n");
          return false;
        }
        Quad quad;
        std::copy(entry.begin() + 2, entry.end(), quad.begin());
        cells.push_back(CellEntry(row, column, quad));
      }
      std::lock_guard settings_lock(SettingsMutex());
      std::wstring name;
      {
        std::lock_guard lock(single_mutex_);
        if (!multi_display_screen_ || !multi_display_screen_->SetTrans(cells)) return false;
      }
      if (!multi_display_config_.FindConfigureName(wide, &name)) return false;
      return settings_.SaveMultiDisplayCalibration(ToConfiguration(name, cells));
    }
    default:
      return true;
  }
}

bool ConsoleServer::ApplySingleScreenCalibration(const QuadPair& pair) {
  double matrix[16];
  if (!ComputeMapping(pair, matrix)) {
    JY_KV_Service::LogError(" calibration refused: the touched points give no usable mapping\n");
    return false;
  }
  return ApplyCalibration(matrix);
}

bool ConsoleServer::SetMemberCalibration(const QuadPair& pair, const std::wstring& serial) {
  device::CompositeScreen record;
  {
    std::lock_guard lock(composite_mutex_);
    if (!composite_screen_ || !composite_screen_->FindConfiguredComposite(serial, &record)) return false;
  }
  device::PhysicalScreenConfig key;
  key.serial = serial;
  const auto found = record.screens.find(key);
  if (found == record.screens.end()) return false;
  device::PhysicalScreenConfig physical = *found;
  double matrix[16];
  if (!ComputeMapping(pair, matrix)) {
    JY_KV_Service::LogError(" calibration refused: the touched points give no usable mapping\n");
    return false;
  }
  std::copy(std::begin(matrix), std::end(matrix), physical.transform);
  std::lock_guard settings_lock(SettingsMutex());
  const bool saved = kv_server_ && kv_server_->SavePhysicalScreen(physical);
  {
    std::lock_guard lock(composite_mutex_);
    composite_screen_->UpdatePhysicalScreen(physical);
  }
  return saved;
}

bool ConsoleServer::ResetCalibration() {
  const QuadPair pair{ExpectedQuad(), kDefaultQuad};
  bool single = false;
  {
    std::lock_guard lock(single_mutex_);
    if (single_screen_) {
      KeepCalibrationAndGoRaw();
      single = true;
    }
  }
  if (single) {
    ApplySingleScreenCalibration(pair);
    return true;
  }
  if (multi_display_screen_ && multi_display_screen_->IsOpen()) {
    device::MdsConfiguration configuration;
    if (!multi_display_screen_->FindOpenConfiguration(&configuration)) return false;
    const std::vector<JY_KV_Service::SubDisplayConfig> cells = DefaultCells(configuration);
    std::lock_guard settings_lock(SettingsMutex());
    {
      std::lock_guard lock(single_mutex_);
      multi_display_screen_->SetTrans(cells);
    }
    settings_.SaveMultiDisplayCalibration(ToConfiguration(configuration.name, cells));
    return true;
  }
  std::vector<std::string> serials;
  {
    std::lock_guard lock(composite_mutex_);
    if (composite_screen_) serials = composite_screen_->GetMemberSerials();
  }
  for (const std::string& serial : serials) SetMemberCalibration(pair, device::WideFromNarrow(serial));
  return true;
}
