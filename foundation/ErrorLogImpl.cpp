#include "foundation/ErrorLogImpl.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <tuple>
#include <vector>

#include "platform/Alert.h"
#include "platform/Paths.h"
#include "platform/Text.h"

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

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month0) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month0 == 1 && IsLeap(year) ? 29 : kDays[month0 % 12];
}

// Day of the year, 1-based.
int DayOfYear(int year, int month0, int day) {
  int n = day;
  for (int m = 0; m < month0; ++m) n += DaysInMonth(year, m);
  return n;
}

}  // namespace

ErrorLogImpl& ErrorLogImpl::Instance() {
  static ErrorLogImpl* instance = new ErrorLogImpl();  // function-static: thread-safe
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
  if (was_empty && data_event_) data_event_->Set();
}

void ErrorLogImpl::Write(const char* format, ...) {
  if (!file_.load()) return;
  const int saved_errno = errno;
  char buffer[kLineBytes] = {};
  int prefix = std::snprintf(buffer, sizeof(buffer), "[%d]:", ThreadNumber());
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer + prefix, kLineBytes - static_cast<size_t>(prefix), format, args);
  va_end(args);
  Queue(std::string(buffer));
  errno = saved_errno;
}

void ErrorLogImpl::WriteW(const wchar_t* format, ...) {
  if (!file_.load()) return;
  const int saved_errno = errno;
  std::vector<wchar_t> buffer(kLineBytes, L'\0');
  int prefix = std::swprintf(buffer.data(), buffer.size(), L"[%d]:", ThreadNumber());
  va_list args;
  va_start(args, format);
  // vswprintf fails (returns -1) on truncation; what fitted is kept.
  std::vswprintf(buffer.data() + prefix, kLineBytes - 1 - static_cast<size_t>(prefix), format, args);
  va_end(args);
  buffer[kLineBytes - 1] = L'\0';
  Queue(platform::WideToUtf8(buffer.data()));
  errno = saved_errno;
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
    int which = platform::WaitAny({stop_event_.get(), data_event_.get()}, platform::kInfinite);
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
      std::snprintf(text, sizeof(text), "Fail to CreateDirectory:%s when StartLog, path not found\n",
                    log_dir.c_str());
      platform::ShowAlert("Warning", text);
    } else if (err == EEXIST) {
      existed = true;
    } else {
      std::snprintf(text, sizeof(text), "Fail to CreateDirectory:%s when StartLog.\n Error message:%s\n",
                    log_dir.c_str(), FormatSystemError(err).c_str());
      platform::ShowAlert("Warning", text);
    }
  }
  std::string path = platform::JoinPath(log_dir, file_name);
  if (path.size() > 1023) path.resize(1023);

  if (file_.load()) StopLog();

  stop_event_ = std::make_unique<platform::Event>();
  data_event_ = std::make_unique<platform::Event>();
  writer_ = std::make_unique<platform::Thread>();
  if (!writer_->Start([this] { WriterLoop(); }, "log-writer")) {
    char text[512];
    std::snprintf(text, sizeof(text), "create thread fail :%s, in ErrorLogImpl constructor\n",
                  std::strerror(errno));
    platform::ShowAlert("Error", text, platform::AlertButtons::kOk, platform::AlertIcon::kWarning);
    writer_.reset();
    return;  // without a writer the log stays off
  }

  {
    std::lock_guard lock(file_mutex_);
    std::FILE* f = std::fopen(path.c_str(), "a+");
    if (f) {
      path_ = path;
      file_.store(f);
      t_thread_number = ++g_thread_counter;
    }
  }
  if (!file_.load()) {
    char text[2048];
    std::snprintf(text, sizeof(text), "Fail to open file :%s when StartLog, errorCode:%d\n",
                  path.c_str(), errno);
    platform::ShowAlert("Warning", text);
    stop_event_->Set();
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
  if (file_.load()) {
    std::time_t t = std::time(nullptr);
    char when[64] = {};
    ctime_r(&t, when);
    Write("************ StopLog at %s", when);
  }
  if (writer_) {
    stop_event_->Set();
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
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%d_%02d_%02d_%02d_%02d_%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string GetTimeStampString() { return FormatTimeStamp(LocalNow()); }

bool ParseTimeStampString(const std::string& text, std::tm* out) {
  int v[6] = {};
  if (std::sscanf(text.c_str(), "%d_%d_%d_%d_%d_%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) < 6) return false;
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
  if (key(now) == key(then)) return now.tm_hour - then.tm_hour;
  const bool then_later = key(then) > key(now);
  const std::tm& a = then_later ? now : then;  // earlier
  const std::tm& b = then_later ? then : now;  // later
  const int ya = a.tm_year + 1900;
  const int yb = b.tm_year + 1900;
  int days;
  if (ya == yb) {
    days = DayOfYear(yb, b.tm_mon, b.tm_mday) - DayOfYear(ya, a.tm_mon, a.tm_mday);
  } else {
    days = (IsLeap(ya) ? 366 : 365) - DayOfYear(ya, a.tm_mon, a.tm_mday) + 1;  // to 31 Dec, plus 1
    for (int y = ya + 1; y < yb; ++y) days += IsLeap(y) ? 366 : 365;
    days += DayOfYear(yb, b.tm_mon, b.tm_mday) - 1;  // from 1 January to b
  }
  const int hours = days * 24 + b.tm_hour - a.tm_hour;
  return then_later ? -hours : hours;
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
