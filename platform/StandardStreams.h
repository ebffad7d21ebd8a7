// What the process's standard output and standard error are connected to: a user's
// terminal, the systemd journal, or something else (a file, a pipe, nothing).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class StreamKind { kTerminal, kJournal, kOther };
const char* ToString(StreamKind kind);

// The kind of descriptor `fd` (1 or 2): a terminal; the journal when $JOURNAL_STREAM
// ("DEVICE:INODE", set by systemd for a service's output) names this very stream; else
// kOther. Never fails (a closed descriptor is kOther).
StreamKind StreamKindOf(int fd);

// The decision itself: `journal_stream` is $JOURNAL_STREAM or null, `device` and
// `inode` those of the stream.
StreamKind ClassifyStream(bool is_terminal, const char* journal_stream, uint64_t device, uint64_t inode);

// The running program's file name ("KavrelHelper"), or "" when it cannot be read.
std::string ProgramName();

}  // namespace platform
