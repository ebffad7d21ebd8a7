/*
 * Packs tool protocol messages into bus payloads and unpacks them again. A Make function and its
 * Read counterpart agree only through item order and kind, so a change to one must be made in the
 * other. The readers fetch items by position, reject the message when a fetch gives null, and
 * write to the caller's output only after their checks have passed.
 */
#include "foundation/ToolProtocol.h"

BusMessage MakeFrameModeMessage(JY_KV_Service::IMessageListener* sender, int32_t topic,
                                const std::wstring& frame, int32_t mode) {
  BusMessage m(sender);
  m.topic = topic;
  m.Add<std::wstring>(frame).Add<int32_t>(mode);
  return m;
}

BusMessage MakeOpenDeviceReply(JY_KV_Service::IMessageListener* sender, int32_t topic,
                               JY_KV_Service::IMessageListener* addressee,
                               const OpenDeviceReply& reply) {
  BusMessage m(sender);
  m.topic = topic;
  m.addressee = addressee;
  m.Add<std::wstring>(reply.frame)
      .Add<int32_t>(reply.answer)
      .Add<int32_t>(reply.data)
      .Add<int32_t>(reply.enable_auto_scale)
      .Add<int32_t>(reply.fps)
      .Add<bool>(reply.is_hc_mode)
      .Add<bool>(reply.is_hf_table_mode);
  return m;
}

bool ReadFrameModeMessage(const BusMessage& message, std::wstring* frame, int32_t* mode) {
  const auto* f = message.Item<std::wstring>(0);
  const auto* m = message.Item<int32_t>(1);
  if (!f || !m) return false;
  *frame = *f;
  *mode = *m;
  return true;
}

bool ReadOpenDeviceReply(const BusMessage& message, OpenDeviceReply* reply) {
  const auto* frame = message.Item<std::wstring>(0);
  const int32_t* ints[4];
  for (size_t i = 0; i < 4; ++i) {
    // Items 1 to 4 are answer, data, enable_auto_scale and fps, in the order MakeOpenDeviceReply
    // adds them.
    ints[i] = message.Item<int32_t>(1 + i);
    if (!ints[i]) return false;
  }
  const auto* hc = message.Item<bool>(5);
  const auto* hf = message.Item<bool>(6);
  if (!frame || !hc || !hf) return false;
  reply->frame = *frame;
  reply->answer = *ints[0];
  reply->data = *ints[1];
  reply->enable_auto_scale = *ints[2];
  reply->fps = *ints[3];
  reply->is_hc_mode = *hc;
  reply->is_hf_table_mode = *hf;
  return true;
}

bool ReadStopPlatformMessage(const BusMessage& message, int32_t* state) {
  const auto* s = message.Item<int32_t>(0);
  if (!s) return false;
  *state = *s;
  return true;
}

BusMessage MakeCalibrationDoneMessage(JY_KV_Service::IMessageListener* sender, int32_t topic,
                                      const std::vector<CalibrationCell>& cells) {
  BusMessage m(sender);
  m.topic = topic;
  // The count goes first so that the reader can check the payload's length against it: two cells
  // make 1 + 10 * 2 = 21 items.
  m.Add<int32_t>(static_cast<int32_t>(cells.size()));
  for (const CalibrationCell& cell : cells) {
    m.Add<int32_t>(cell.row).Add<int32_t>(cell.column);
    for (int32_t v : cell.points) m.Add<int32_t>(v);
  }
  return m;
}

bool ReadCalibrationDoneMessage(const BusMessage& message, int32_t rows, int32_t columns,
                                std::vector<CalibrationCell>* cells) {
  const int32_t* count = message.Item<int32_t>(0);
  if (count == nullptr || *count < 0 || rows <= 0 || columns <= 0) return false;
  // Widened to 64 bits so that neither rows * columns nor 10 * n below can overflow.
  const int64_t n = *count;
  // Bounds the count before memory is reserved for it: a 3 x 4 grid allows at most 12 cells.
  if (n > static_cast<int64_t>(rows) * columns) return false;
  if (message.payload.size() != static_cast<size_t>(1 + 10 * n)) return false;
  // Cells collect in a local list, so a bad item halfway through does not leave the caller with a
  // partial result.
  std::vector<CalibrationCell> read;
  read.reserve(static_cast<size_t>(n));
  size_t at = 1;
  for (int64_t i = 0; i < n; ++i) {
    CalibrationCell cell;
    int32_t values[10];
    for (int32_t& v : values) {
      // `at` runs on across cells: the first takes items 1 to 10, the second 11 to 20.
      const int32_t* item = message.Item<int32_t>(at++);
      if (item == nullptr) return false;
      v = *item;
    }
    cell.row = values[0];
    cell.column = values[1];
    // Only the place is checked, not order or uniqueness; a cell listed twice is read twice.
    if (cell.row < 0 || cell.row >= rows || cell.column < 0 || cell.column >= columns) return false;
    for (size_t k = 0; k < 8; ++k) {
      // Both ends are allowed: 0 and 32768 pass, -1 and 32769 do not.
      if (values[2 + k] < 0 || values[2 + k] > kCalibrationCoordinateMax) return false;
      cell.points[k] = values[2 + k];
    }
    read.push_back(cell);
  }
  *cells = std::move(read);
  return true;
}
