// Reader of ZIP archives: the other half of foundation/ZipArchiveWriter.h, with the
// same handle form (kind 1 here) and the same result codes.
//
// Calling order: OpenZip, any number of GetZipItem and UnzipItem, CloseZip. Every call
// also stores its result as the process-wide last reader result (ZipReaderLastResult).
// Nothing here is logged.
//
// The end record is found wherever a legal comment (up to 65535 bytes) puts it.
// What it reads: stored and deflated entries, the traditional PKWARE encryption (the
// check byte is the high byte of the DOS time when the entry has a data descriptor,
// else the high byte of its CRC), DOS times taken as local time and "UT" extended
// times, DOS and Unix attributes. No ZIP64, no multi-disk archives.
//
// Safety: every structure is read within the source's bounds and within the central
// directory; a size that reaches past the source is kZipCorrupt; an entry whose local
// name differs from its central name is kZipCorrupt (refused, not read under either
// name); inflating never produces more than an entry's declared size; a CRC mismatch
// at an entry's end is kZipCorrupt (a file written for it is removed). Entry names are made safe before
// they are shown or used (ZipNameComponents): nothing is ever written outside the
// base folder, and no symbolic link on the way is followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ZipArchiveWriter.h"

// The reader's names for the codes it shares with the writer.
inline constexpr uint32_t kZipNoFile = kZipCannotCreate;    // 0x200
inline constexpr uint32_t kZipArgs = kZipBadArguments;      // 0x10000
inline constexpr uint32_t kZipWrongMode = kZipWrongHandle;  // 0x80000
inline constexpr uint32_t kZipNotInited = kZipNoOutput;     // 0x1000000
inline constexpr uint32_t kZipSeek = kZipCannotSeek;        // 0x2000000
inline constexpr uint32_t kZipFlate = kZipCompressorFailed; // 0x5000000
inline constexpr uint32_t kZipWrite = kZipWriteFailed;      // 0x400

// Source and target kinds.
inline constexpr uint32_t kZipDescriptor = 1;  // `source`/`target` points at an int descriptor
inline constexpr uint32_t kZipFileName = 2;    // a NUL-terminated path
inline constexpr uint32_t kZipMemory = 3;      // a block of `length` bytes

// Windows file attribute bits of ZipEntry::attributes.
inline constexpr uint32_t kZipAttributeReadOnly = 0x01;
inline constexpr uint32_t kZipAttributeHidden = 0x02;
inline constexpr uint32_t kZipAttributeSystem = 0x04;
inline constexpr uint32_t kZipAttributeDirectory = 0x10;
inline constexpr uint32_t kZipAttributeArchive = 0x20;

inline constexpr size_t kZipNameSize = 260;

// One entry as the item queries give it. Times are Windows file times (100 ns units
// since 1601, UTC). The name is the safe name (ZipSafeName), NUL-terminated.
struct ZipEntry {
  int32_t index = 0;
  char name[kZipNameSize] = {};
  uint32_t attributes = 0;
  uint64_t access_time = 0;
  uint64_t creation_time = 0;
  uint64_t modification_time = 0;
  int32_t compressed_size = 0;
  int32_t uncompressed_size = 0;
};

// Opens an archive. `kind` 1: `source` points at an int descriptor open for reading
// (borrowed; its current position must be readable, else kZipSeek); 2: `source` is a
// path (kZipNoFile when it cannot be opened); 3: `source` is `length` bytes of memory,
// which must outlive the handle. `password` may be null (no password). Null on
// failure: kZipArgs (bad kind or null source), kZipNoFile (no end record, or an end
// record that does not fit), kZipSeek; the last reader result says which. The base
// folder starts as the current directory.
std::unique_ptr<ZipArchiveHandle> OpenZip(const void* source, size_t length, uint32_t kind,
                                          const char* password);

// Entry `index` into `entry`. Index -1 gives the number of entries in `entry->index`,
// an empty name and zero everywhere else. kZipArgs for a null handle or output, an
// index below -1 or not below the count; kZipWrongMode for a writer's handle;
// kZipCorrupt when the entry's central or local header is bad; kZipRead when its
// local extra field cannot be read. `entry` is left as it was on failure. Closes an
// entry left open by a memory UnzipItem.
uint32_t GetZipItem(ZipArchiveHandle* handle, int index, ZipEntry* entry);

// Extracts entry `index`. `kind` 1: `target` points at an int descriptor open for
// writing; 2: `target` is a path, made safe like an entry name and placed under the
// base folder (folders made as needed; a directory entry makes its folder); 3: `target`
// is a buffer of `length` bytes: each call fills it, giving kZipMore while more remains
// (call again with the same index) and kZipOk at the end. `produced`, when given,
// receives the bytes written by this call (for kinds 1 and 2 also on failure: what
// went out before it, even when the file was then removed). For kinds 1 and 2 at
// most `limit` bytes are written: an entry declaring more is refused before anything
// is written, and one that produces more stops there; both give kZipWrite (a file
// made for it is removed). Results: kZipOk; kZipArgs; kZipWrongMode; kZipNoFile
// (output cannot be created); kZipWrite; kZipPassword (the check byte does not
// match); kZipFlate (inflate failed, the entry ended early, or an empty read);
// kZipCorrupt (header mismatch, or a CRC mismatch at the end).
uint32_t UnzipItem(ZipArchiveHandle* handle, int index, void* target, size_t length, uint32_t kind,
                   size_t* produced = nullptr, uint64_t limit = UINT64_MAX);

// Replaces the base folder of relative extraction targets ("/" is appended when it
// ends in neither "\" nor "/"). kZipArgs for a null handle or an empty folder.
uint32_t SetZipBaseFolder(ZipArchiveHandle* handle, const std::string& folder);

// Releases the archive and the handle. kZipArgs for null, kZipWrongMode for a
// writer's handle (which is then released as it is), else kZipOk.
uint32_t CloseZip(std::unique_ptr<ZipArchiveHandle> handle);

// The result of the last reader call in the process.
uint32_t ZipReaderLastResult();

// The path components of an entry name that may be used below a folder: "\" and "/"
// both separate; a leading drive ("X:") and leading separators are dropped, and so is
// everything up to the last "..", then every empty, "." and ".." component.
// "..\..\Windows\x.dll" gives Windows, x.dll; "C:\temp\a.txt" gives temp, a.txt.
std::vector<std::string> ZipNameComponents(std::string_view name);
// The components joined with "/".
std::string ZipSafeName(std::string_view name);
