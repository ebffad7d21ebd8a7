/*
 * Sorts a descriptor by facts gathered in StreamKindOf and judged in ClassifyStream, which makes
 * no system call and so can be tested with plain values.
 */
#include "platform/StandardStreams.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace platform {

const char* ToString(StreamKind kind) {
  switch (kind) {
    case StreamKind::kTerminal:
      return "terminal";
    case StreamKind::kJournal:
      return "journal";
    case StreamKind::kOther:
      return "other";
  }
  return "other";
}

StreamKind ClassifyStream(bool is_terminal, const char* journal_stream, uint64_t device, uint64_t inode) {
  if (is_terminal) return StreamKind::kTerminal;
  if (journal_stream != nullptr) {
    uint64_t want_device = 0, want_inode = 0;
    char tail = 0;
    // The %c catches trailing text: "8:123" converts two fields and can match, "8:123x" converts
    // three and cannot. Both numbers must match because a child inherits the variable even when
    // its output goes elsewhere.
    if (std::sscanf(journal_stream, "%" SCNu64 ":%" SCNu64 "%c", &want_device, &want_inode, &tail) == 2 &&
        want_device == device && want_inode == inode) {
      return StreamKind::kJournal;
    }
  }
  return StreamKind::kOther;
}

StreamKind StreamKindOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return StreamKind::kOther;
  return ClassifyStream(isatty(fd) == 1, getenv("JOURNAL_STREAM"), static_cast<uint64_t>(st.st_dev),
                        static_cast<uint64_t>(st.st_ino));
}

std::string ProgramName() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "";
  // readlink writes no terminator, so the length comes from n.
  const std::string full(path, static_cast<size_t>(n));
  const size_t slash = full.find_last_of('/');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

}  // namespace platform
