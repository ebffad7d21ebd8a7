// The tool protocol on the message bus: exclusive use of a frame by a tool window.
//
//  1. A tool publishes "MSG_REQUEST_OPEN_DEVICE" [frame (wide), request mode (int)].
//  2. The main dialog answers "MSG_REPLY_OF_REQUEST_OPEN_DEVICE", addressed to the
//     tool: [frame, answer, data, enable_auto_scale, fps (ints), is_hc_mode,
//     is_hf_table_mode (booleans)], the last five from its current option block.
//     Answers: 0 the tray program does not have the frame open (the tool opens it
//     itself); 1 another tool holds it; 2 the tray program gives it up.
//  3. Having closed it, the main dialog publishes "MSG_DEVICE_CLOSED" [frame, mode].
//  4. A tool that ends publishes "MSG_DEVICE_CLOSED" [frame, 2] so that the tray
//     program may take the frame back.
// "MSG_STOP_PLATFORM_FROM_CONNECT_DEVICE" [int]: 0 makes the main dialog stop using
// its frames, 1 resume.
// "MSG_CALIBRATION_DONE" [N, then per finished cell in (row, column) order: row,
// column, x0, y0, x1, y1, x2, y2, x3, y3 (all ints)]: the calibration window's
// measured points, in display order (top-left, top-right, bottom-left, bottom-right).
//
// The readers check every item's kind and return false for a message that does not
// carry what the protocol names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/BusMessage.h"

inline constexpr char kMsgRequestOpenDevice[] = "MSG_REQUEST_OPEN_DEVICE";
inline constexpr char kMsgReplyOfRequestOpenDevice[] = "MSG_REPLY_OF_REQUEST_OPEN_DEVICE";
inline constexpr char kMsgDeviceOpened[] = "MSG_DEVICE_OPENED";
inline constexpr char kMsgDeviceClosed[] = "MSG_DEVICE_CLOSED";
inline constexpr char kMsgCalibrationDone[] = "MSG_CALIBRATION_DONE";
inline constexpr char kMsgStopPlatformFromConnectDevice[] = "MSG_STOP_PLATFORM_FROM_CONNECT_DEVICE";

// The request mode the calibration window sends, and the mode a closing tool sends.
inline constexpr int32_t kToolRequestMode = 2;

enum OpenDeviceAnswer : int32_t {
  kOpenDeviceNotHeld = 0,       // the tray program does not have the frame open
  kOpenDeviceOtherTool = 1,     // another tool holds it
  kOpenDeviceGivingUp = 2,      // the tray program closes it for the tool
};

struct OpenDeviceReply {
  std::wstring frame;
  int32_t answer = 0;
  int32_t data = 0;
  int32_t enable_auto_scale = 0;
  int32_t fps = 0;
  bool is_hc_mode = false;
  bool is_hf_table_mode = false;
};

// [frame, mode]: the payload of a request and of a closing notice.
BusMessage MakeFrameModeMessage(JY_KV_Service::IMessageListener* sender, int32_t topic,
                                const std::wstring& frame, int32_t mode);
BusMessage MakeOpenDeviceReply(JY_KV_Service::IMessageListener* sender, int32_t topic,
                               JY_KV_Service::IMessageListener* addressee,
                               const OpenDeviceReply& reply);

bool ReadFrameModeMessage(const BusMessage& message, std::wstring* frame, int32_t* mode);
bool ReadOpenDeviceReply(const BusMessage& message, OpenDeviceReply* reply);
bool ReadStopPlatformMessage(const BusMessage& message, int32_t* state);

// One finished calibration cell: its place in the grid and the four measured points
// x0, y0 .. x3, y3 (frame units).
struct CalibrationCell {
  int32_t row = 0;
  int32_t column = 0;
  std::array<int32_t, 8> points{};
  bool operator==(const CalibrationCell&) const = default;
};

// The largest coordinate of a measured point.
inline constexpr int32_t kCalibrationCoordinateMax = 32768;

BusMessage MakeCalibrationDoneMessage(JY_KV_Service::IMessageListener* sender, int32_t topic,
                                      const std::vector<CalibrationCell>& cells);
// Reads "MSG_CALIBRATION_DONE" for a grid of `rows` x `columns`. False (and `cells`
// left alone) unless the message holds exactly 1 + 10 N integers, 0 <= N <= rows x
// columns, every cell lies inside the grid and every coordinate within
// 0..kCalibrationCoordinateMax.
bool ReadCalibrationDoneMessage(const BusMessage& message, int32_t rows, int32_t columns,
                                std::vector<CalibrationCell>* cells);
