#include "foundation/ErrorLogImpl.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <limits>
#include <tuple>
#include <vector>

#include "foundation/ErrorEcho.h"
#include "platform/Alert.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/WindowQuery.h"

namespace {

constexpr size_t kLineBytes = 4096;  // a queued line holds at most 4095 bytes

// Thread numbers: 0 = none yet. Shared by the one logger of the process.
std::atomic<int> g_thread_counter{0};
thread_local int t_thread_number = 0;

std::tm LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Days since 1970-01-01 of a proleptic Gregorian date; the month may be out of 0..11
// (it is carried into the year) so any parsed name gives a defined answer.
int64_t DayNumber(int64_t year, int64_t month0, int64_t day) {
  year += month0 >= 0 ? month0 / 12 : -((11 - month0) / 12);
  month0 = ((month0 % 12) + 12) % 12;
  const int64_t y = month0 < 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month0 + 10) % 12;  // March = 0
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Rewrites a wide format so that the C library reads its string and character
// conversions as the touch code means them: "%s"/"%c" wide, "%hs"/"%hc"/"%S"/"%C" narrow.
std::wstring TranslateWideFormat(const wchar_t* format) {
  std::wstring out;
  for (const wchar_t* p = format; *p;) {
    if (*p != L'%') {
      out.push_back(*p++);
      continue;
    }
    out.push_back(*p++);
    if (*p == L'%') {
      out.push_back(*p++);
      continue;
    }
    while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out.push_back(*p++);
    std::wstring length;
    while (*p && std::wcschr(L"hlLqjzt", *p)) length.push_back(*p++);
    if (!*p) {
      out += length;
      break;
    }
    const wchar_t conv = *p++;
    if (conv == L's' || conv == L'c' || conv == L'S' || conv == L'C') {
      const bool narrow = length == L"h" || conv == L'S' || conv == L'C';
      const wchar_t base = (conv == L's' || conv == L'S') ? L's' : L'c';
      if (!narrow) out.push_back(L'l');
      out.push_back(base);
    } else {
      out += length;
      out.push_back(conv);
    }
  }
  return out;
}

}  // namespace

// Alerts shown without a window also go into the log.
static void LogAlert(const platform::AlertRequest& request) {
  ErrorLogImpl::Instance().Write("alert \"%s\": %s\n", request.caption.c_str(), request.text.c_str());
}

// So do the window queries' reports that they are unavailable.
static void LogWindowQueryFault(const std::string& text) { ErrorLogImpl::Instance().Write("%s", text.c_str()); }

ErrorLogImpl& ErrorLogImpl::Instance() {
  static ErrorLogImpl* instance = [] {  // function-static: made once, thread-safe
    platform::SetAlertLogHook(&LogAlert);
    platform::SetWindowQueryLogHook(&LogWindowQueryFault);
    return new ErrorLogImpl();
  }();
  static struct Stopper {
    ~Stopper() { instance->StopLog(); }
  } stopper;
  return *instance;
}

ErrorLogImpl::~ErrorLogImpl() { StopLog(); }

int ErrorLogImpl::ThreadNumber() {
  if (t_thread_number == 0) t_thread_number = ++g_thread_counter;
  return t_thread_number;
}

void ErrorLogImpl::Queue(std::string line) {
  bool was_empty;
  {
    std::lock_guard lock(queue_mutex_);
    was_empty = queue_.empty();
    queue_.push_back(std::move(line));
  }
  if (was_empty) data_event_.Set();
}

namespace {

// Keeps errno as the caller had it, whatever the write calls.
struct ErrnoKeeper {
  int saved = errno;
  ~ErrnoKeeper() { errno = saved; }
};

// Set by a write of "[ERROR]:" alone: the thread's next write is that error's text.
thread_local bool t_error_text_next = false;

// What an error line is: its text when this write is one (the write after "[ERROR]:",
// or a text that begins with it), after which `echo` is called with it; else nothing.
enum class ErrorPart { kNone, kMarker, kText };

ErrorPart ClassifyWrite(std::string_view text_or_format) {
  if (text_or_format == "[ERROR]:") return ErrorPart::kMarker;
  if (t_error_text_next || text_or_format.rfind("[ERROR]:", 0) == 0) return ErrorPart::kText;
  return ErrorPart::kNone;
}

void EchoErrorText(std::string_view text) {
  t_error_text_next = false;
  if (text.rfind("[ERROR]:", 0) == 0) text.remove_prefix(8);
  ErrorEcho::Instance().Echo(EchoPriority::kError, text);
}

}  // namespace

void ErrorLogImpl::Write(const char* format, ...) {
  const ErrnoKeeper keep_errno;
  const bool open = file_.load() != nullptr;
  // Errors also reach the user's terminal or the journal, log file or not.
  const ErrorPart part = ErrorEcho::Instance().Enabled() ? ClassifyWrite(format) : ErrorPart::kNone;
  if (part == ErrorPart::kMarker) t_error_text_next = true;
  if (!open && part != ErrorPart::kText) return;
  char buffer[kLineBytes] = {};
  int prefix = open ? std::snprintf(buffer, sizeof(buffer), "[%d]:", ThreadNumber()) : 0;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer + prefix, kLineBytes - static_cast<size_t>(prefix), format, args);
  va_end(args);
  if (part == ErrorPart::kText) EchoErrorText(buffer + prefix);
  if (open) Queue(std::string(buffer));
}

void ErrorLogImpl::WriteW(const wchar_t* format, ...) {
  const ErrnoKeeper keep_errno;
  const bool open = file_.load() != nullptr;
  const bool error_text = t_error_text_next && ErrorEcho::Instance().Enabled();
  if (!open && !error_text) return;
  std::vector<wchar_t> buffer(kLineBytes, L'\0');
  int prefix = open ? std::swprintf(buffer.data(), buffer.size(), L"[%d]:", ThreadNumber()) : 0;
  const std::wstring wide_format = TranslateWideFormat(format);
  va_list args;
  va_start(args, format);
  // vswprintf fails (returns -1) on truncation, keeping what fitted but writing no
  // terminator: with a bound of 4096 - prefix it fills at most up to index 4094, and
  // the last element stays NUL.
  std::vswprintf(buffer.data() + prefix, kLineBytes - static_cast<size_t>(prefix), wide_format.c_str(),
                 args);
  va_end(args);
  buffer[kLineBytes - 1] = L'\0';
  if (error_text) EchoErrorText(platform::WideToUtf8(buffer.data() + prefix));
  if (open) Queue(platform::WideToUtf8(buffer.data()));
}

void ErrorLogImpl::WriteLineToFile(const std::string& line) {
  if (line.empty()) return;
  std::lock_guard lock(file_mutex_);
  if (std::FILE* f = file_.load()) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
  }
}

void ErrorLogImpl::WriterLoop() {
  for (;;) {
    int which = platform::WaitAny({&stop_event_, &data_event_}, platform::kInfinite);
    if (which != 1) break;  // stop (which wins when both are set) or a failed wait
    for (;;) {
      std::string line;
      {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) break;
        line = std::move(queue_.front());
        queue_.pop_front();
      }
      WriteLineToFile(line);
    }
  }
  std::lock_guard lock(queue_mutex_);
  while (!queue_.empty()) {
    WriteLineToFile(queue_.front());
    queue_.pop_front();
  }
}

void ErrorLogImpl::StartLog(const std::string& folder, const std::string& file_name) {
  const std::string log_dir = platform::JoinPath(folder, "log");
  bool existed = false;
  if (mkdir(log_dir.c_str(), 0755) != 0) {
    const int err = errno;
    char text[2048];
    if (err == ENOENT) {
      std::snprintf(text, sizeof(text), "Cannot make the log folder %s: the folder above it is missing\n",
                    log_dir.c_str());
      platform::ShowAlert("Warning", text);
    } else if (err == EEXIST) {
      existed = true;
    } else {
      std::snprintf(text, sizeof(text), "Cannot make the log folder %s: %s", log_dir.c_str(),
                    FormatSystemError(err).c_str());
      platform::ShowAlert("Warning", text);
    }
  }
  const std::string path = platform::JoinPath(log_dir, file_name);

  std::lock_guard control(control_mutex_);
  if (file_.load() || writer_) StopLogLocked();

  stop_event_.Reset();
  data_event_.Reset();
  writer_ = std::make_unique<platform::Thread>();
  if (!writer_->Start([this] { WriterLoop(); }, "log-writer")) {
    char text[512];
    std::snprintf(text, sizeof(text), "Cannot start the log writer: %s\n", std::strerror(errno));
    platform::ShowAlert("Error", text, platform::AlertButtons::kOk, platform::AlertIcon::kWarning);
    writer_.reset();
    return;  // without a writer the log stays off
  }

  {
    std::lock_guard lock(file_mutex_);
    // A path longer than 1023 characters is refused rather than cut to another name.
    std::FILE* f = path.size() <= 1023 ? std::fopen(path.c_str(), "a+") : nullptr;
    if (!f && path.size() > 1023) errno = ENAMETOOLONG;
    if (f) {
      path_ = path;
      file_.store(f);
      t_thread_number = ++g_thread_counter;
    }
  }
  if (!file_.load()) {
    char text[2048];
    std::snprintf(text, sizeof(text), "Cannot open the log file %s: %s\n", path.c_str(), std::strerror(errno));
    platform::ShowAlert("Warning", text);
    stop_event_.Set();
    writer_->Join();
    writer_.reset();
    return;
  }
  if (existed) RemoveOldLogs(log_dir, ".log");
}

void ErrorLogImpl::StartLogInExeDir(const std::string& file_name) {
  StartLog(platform::DataDir(), file_name);
}

void ErrorLogImpl::StopLog() {
  std::lock_guard control(control_mutex_);
  StopLogLocked();
}

void ErrorLogImpl::StopLogLocked() {
  if (file_.load()) {
    std::time_t t = std::time(nullptr);
    char when[64] = {};
    ctime_r(&t, when);
    Write("************ StopLog at %s", when);
  }
  if (writer_) {
    stop_event_.Set();
    writer_->Join();
    writer_.reset();
  }
  std::lock_guard lock(file_mutex_);
  g_thread_counter = 0;
  if (std::FILE* f = file_.exchange(nullptr)) std::fclose(f);
  path_.clear();
}

std::string ErrorLogImpl::FilePath() const {
  std::lock_guard lock(file_mutex_);
  return path_;
}

void ErrorLogImpl::RemoveOldLogs(const std::string& folder, const std::string& suffix, const std::tm* now) {
  const std::tm current = now ? *now : LocalNow();
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    Write("findfirst(%s) fail:%d\n", platform::JoinPath(folder, "*" + suffix).c_str(), errno);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    std::tm then{};
    if (!ParseTimeStampString(name, &then)) {
      Write("find invalid log fileName:%s\n", name.c_str());
      continue;
    }
    if (TimeStampAge(current, then) > 71) {
      Write("remove old:%s,", name.c_str());
      if (std::remove(platform::JoinPath(folder, name).c_str()) == 0)
        Write("succeed.\n");
      else
        Write("failed:%d.\n", errno);
    }
  }
}

std::string FormatTimeStamp(const std::tm& t) {
  // 64-bit sums: a broken-down time may hold any int in any member.
  char buf[160];
  std::snprintf(buf, sizeof(buf), "%lld_%02lld_%02d_%02d_%02d_%02d", static_cast<long long>(t.tm_year) + 1900,
                static_cast<long long>(t.tm_mon) + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string GetTimeStampString() { return FormatTimeStamp(LocalNow()); }

namespace {

// One decimal number as "%d" reads it (leading blanks, a sign, digits) at `*at`,
// moving `*at` past it. Values past +-10^9 are kept at that size (the caller's limits
// are far below it); false when no digit is there.
bool ReadStampNumber(const char** at, int64_t* value) {
  const char* p = *at;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = std::min<int64_t>(v * 10 + (*p - '0'), 1000000000);
  *value = negative ? -v : v;
  *at = p;
  return true;
}

}  // namespace

bool ParseTimeStampString(const std::string& text, std::tm* out) {
  // The suite's own names only: year 0-9999, month 1-12, day 1-31, hour 0-23, minute
  // 0-59, second 0-60. Anything else is not a time stamp (and no arithmetic on it can
  // overflow).
  static constexpr int64_t kLow[6] = {0, 1, 1, 0, 0, 0};
  static constexpr int64_t kHigh[6] = {9999, 12, 31, 23, 59, 60};
  int v[6] = {};
  const char* at = text.c_str();
  for (int i = 0; i < 6; ++i) {
    if (i > 0 && *at++ != '_') return false;
    int64_t value = 0;
    if (!ReadStampNumber(&at, &value) || value < kLow[i] || value > kHigh[i]) return false;
    v[i] = static_cast<int>(value);
  }
  std::tm t{};
  t.tm_year = v[0] - 1900;
  t.tm_mon = v[1] - 1;
  t.tm_mday = v[2];
  t.tm_hour = v[3];
  t.tm_min = v[4];
  t.tm_sec = v[5];
  if (out) *out = t;
  return true;
}

int TimeStampAge(const std::tm& now, const std::tm& then) {
  auto key = [](const std::tm& t) { return std::make_tuple(t.tm_year, t.tm_mon, t.tm_mday); };
  auto saturate = [](int64_t hours) {
    hours = std::max<int64_t>(hours, std::numeric_limits<int>::min());
    return static_cast<int>(std::min<int64_t>(hours, std::numeric_limits<int>::max()));
  };
  if (key(now) == key(then)) return saturate(int64_t{now.tm_hour} - then.tm_hour);
  const bool then_later = key(then) > key(now);
  const std::tm& a = then_later ? now : then;  // earlier
  const std::tm& b = then_later ? then : now;  // later
  // Whole days from a's date to b's date, then hours; 64-bit so that any broken-down
  // time (a year of 2000000000, say) gives an answer at once instead of overflowing.
  const int64_t days = DayNumber(int64_t{b.tm_year} + 1900, b.tm_mon, b.tm_mday) -
                       DayNumber(int64_t{a.tm_year} + 1900, a.tm_mon, a.tm_mday);
  int64_t hours = days * 24 + b.tm_hour - a.tm_hour;
  if (then_later) hours = -hours;
  return saturate(hours);
}

std::string FormatSystemError(int error_code) {
  const int saved = errno;
  char buf[512] = {};
  std::string text = strerror_r(error_code, buf, sizeof(buf));
  errno = saved;
  return text + "\n";
}

const std::string& GetModuleDirectory() {
  static const std::string dir = platform::ProgramDir();
  return dir;
}

void ErrorLogImpl::LogSystemInfo() { LogSystemInfo(platform::ReadMachineFacts()); }

void ErrorLogImpl::LogSystemInfo(const platform::MachineFacts& facts) {
  Write("get system info here\n");
  Write("hardwareInfo:\n");
  Write("\tarchitecture:%d,numOfProcessors:%d\n", facts.architecture, facts.processors);
  if (facts.memory_ok) {
    Write("memoryInfo: totoalPhysical:%llu,totalVirtual:%llu,availPhysical:%llu,availVirtual:%llu\n",
          facts.total_physical, facts.total_virtual, facts.available_physical,
          facts.available_virtual);
  } else {
    Write("get memory info fail:%d\n", facts.memory_error);
  }
  Write("%s\n", DescribeWindowsVersion(facts).c_str());
}

std::string ErrorLogImpl::DescribeWindowsVersion() const {
  return DescribeWindowsVersion(platform::ReadMachineFacts());
}

std::string ErrorLogImpl::DescribeWindowsVersion(const platform::MachineFacts& facts) {
  char version[64];
  std::snprintf(version, sizeof(version), "Linux (%d.%d) ", facts.kernel_major, facts.kernel_minor);
  std::string text = version;
  text += facts.pretty_name.empty() ? "Linux" : facts.pretty_name;
  text += " (build " + facts.kernel_release + ")";
  text += facts.is_64bit ? ", 64-bit" : ", 32-bit";
  text += " ";
  return text;
}
