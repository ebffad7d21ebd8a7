// The ZIP format's fixed values, shared by the archive reader and writer: record
// signatures and sizes, general-purpose flags, methods and extra-field tags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip_format {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kFlagMaximumCompression = 2;
constexpr uint16_t kFlagFastCompression = 4;
constexpr uint16_t kFlagDataDescriptor = 8;
constexpr uint16_t kFlagUtf8Name = 0x800;

// The extended timestamp extra field (modification time in Unix seconds).
constexpr uint16_t kExtendedTimestampTag = 0x5455;
// The traditional encryption's header before each encrypted entry's data.
constexpr size_t kEncryptionHeaderSize = 12;

}  // namespace zip_format
