// The device parameter blocks a frame's screen keeps for its raw-data recordings:
// the 2072-byte DeviceParam, the 144-byte user block and the 768 bytes of board
// records (64 records of 12 bytes), and the hooks through which a program that has
// the device parameter library fetches them.
//
// The blocks are in-memory records handed to that library's functions in this
// process (little-endian, as laid out below), not a file or wire format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

inline constexpr size_t kDeviceParamBytes = 2072;
inline constexpr size_t kUserParamBytes = 144;
inline constexpr size_t kBoardRecordCount = 64;
inline constexpr size_t kBoardRecordBytes = 12;
inline constexpr size_t kBoardRecordsBytes = kBoardRecordCount * kBoardRecordBytes;
inline constexpr int kMaxBoardsPerSide = 256;

struct DeviceParam {
  int32_t x_board_count = 0;  // 0: the block holds nothing yet
  int32_t y_board_count = 0;
  int32_t x_board[kMaxBoardsPerSide] = {};  // LED count of each X board
  int32_t y_board[kMaxBoardsPerSide] = {};
  int32_t x_offset = 0;
  int32_t y_offset = 0;
  uint16_t identifier = 0;
  uint16_t firmware_word = 0;
  uint16_t build_word = 0;
  uint16_t reserved = 0;
};
static_assert(sizeof(DeviceParam) == kDeviceParamBytes);
static_assert(offsetof(DeviceParam, x_board) == 8);
static_assert(offsetof(DeviceParam, y_board) == 1032);
static_assert(offsetof(DeviceParam, x_offset) == 2056);
static_assert(offsetof(DeviceParam, identifier) == 2064);
static_assert(offsetof(DeviceParam, build_word) == 2068);

// The user block: only the int32 fields at these byte offsets are used.
struct UserParamBlock {
  enum Field : size_t {
    kThresholdDark = 40,
    kThresholdBright = 44,
    kAdMode = 48,
    kFps = 52,
    kLedRiseTime = 56,
    kSetupTime = 60,
    kDischargeTime = 64,
    kAdHoldTime = 68,
    kTransferStart = 72,
    kXLength = 76,
    kYLength = 80,
    kReverseX = 84,
    kReverseY = 88,
    kRightMargin = 92,
    kLeftMargin = 96,
    kBottomMargin = 100,
    kTopMargin = 104,
  };
  std::array<uint8_t, kUserParamBytes> bytes{};

  int32_t Get(Field f) const {
    const uint8_t* p = bytes.data() + f;
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
  }
  void Set(Field f, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[f + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// Board records: per board (X boards first, then Y boards) byte 6 is the board's
// BSB value and the low three bits of byte 7 its RSB value.
struct BoardRecords {
  std::array<uint8_t, kBoardRecordsBytes> bytes{};

  int Bsb(size_t i) const { return i < kBoardRecordCount ? bytes[i * kBoardRecordBytes + 6] : 0; }
  int Rsb(size_t i) const {
    return i < kBoardRecordCount ? bytes[i * kBoardRecordBytes + 7] & 7 : 0;
  }
  void Set(size_t i, uint8_t bsb, uint8_t rsb) {
    if (i >= kBoardRecordCount) return;
    bytes[i * kBoardRecordBytes + 6] = bsb;
    bytes[i * kBoardRecordBytes + 7] = static_cast<uint8_t>(rsb & 7);
  }
};

// Optional functions of the device parameter library; a program sets them after
// making its screen (null ones are skipped). Results other than the open's handle
// are ignored; the open returns null when the device cannot be opened.
struct DeviceParamHooks {
  using QueryByPath = int (*)(const wchar_t* path, DeviceParam* block);
  using OpenByPath = void* (*)(const wchar_t* path);
  using CloseHandle = int (*)(void* handle);
  using QueryParam = int (*)(void* handle, DeviceParam* block);
  using QueryUserParam = int (*)(void* handle, uint8_t* user_block, uint8_t* board_records);

  QueryByPath query_by_path = nullptr;
  OpenByPath open = nullptr;
  CloseHandle close = nullptr;
  QueryParam query_param = nullptr;
  QueryUserParam query_user_param = nullptr;
};
