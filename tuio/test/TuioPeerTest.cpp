// TUIO across a real UDP link: our sender to our receiver, our sender to liblo's
// oscdump, and liblo's oscsend to our receiver.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"
#include "tuio/TuioSender.h"
#include "tuio/TuioServerWrapper.h"
#include "tuio/UdpTuioClientWrapper.h"
#include "tuio/test/TuioTestSupport.h"

// Sends touches over loopback UDP and compares what comes out at the far end as text. EventSink
// turns the receiver's callbacks into strings that the test thread waits for, and Program runs a
// command-line tool and reads its output through a pipe. One test joins the project's own two
// ends; the other two replace one end with a liblo tool, so an encoding mistake shared by both own
// ends cannot cancel itself out. The receiving end has to be up before anything that counts is
// sent, because UDP does not deliver to a port nobody listens on.
extern char** environ;

namespace tuio_tuio_peer_test {
namespace {

using JY_KV_Service::TouchPoint;

// Collects touch events from the receive thread.
class EventSink {
 public:
  // The user pointer must be the EventSink given to SetCallback. The tests declare the sink before
  // the receiver, so it is destroyed after the receiver that calls into it.
  static void Callback(const TouchPointData* e, void* user) {
    auto* self = static_cast<EventSink*>(user);
    std::lock_guard lock(self->mutex_);
    if (e->kind == kFrameBegin || e->kind == kFrameEnd) {
      self->events_.push_back(e->kind == kFrameBegin ? "begin" : "end");
    } else {
      // The kind is the index here: 0 is down, 1 is move, 2 is up. Only these three may reach this
      // branch, which is why the frame marks are handled above.
      static const char* kNames[] = {"down", "move", "up"};
      self->events_.push_back(std::string(kNames[e->kind]) + " " + std::to_string(e->id) + " " +
                              std::to_string(e->x) + " " + std::to_string(e->y) + " " +
                              std::to_string(e->width) + " " + std::to_string(e->height));
    }
    self->cv_.notify_all();
  }
  // Waits (bounded) for `event` and returns everything up to and including it.
  std::vector<std::string> WaitFor(const std::string& event) {
    std::unique_lock lock(mutex_);
    std::vector<std::string> out;
    // The predicate runs with the mutex held, and once before any sleep, so an event that came
    // earlier is found too. On a timeout the result stays empty and the collected events stay in
    // place.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (size_t i = 0; i < events_.size(); ++i) {
        if (events_[i] == event) {
          out.assign(events_.begin(), events_.begin() + static_cast<long>(i) + 1);
          // What is returned is also taken out, so the next wait sees only later events and the
          // same text can be waited for again.
          events_.erase(events_.begin(), events_.begin() + static_cast<long>(i) + 1);
          return true;
        }
      }
      return false;
    });
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// Drops frames with no touch, which the empty and keep-alive bundles produce.
std::vector<std::string> Touches(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    if (e != "begin" && e != "end") out.push_back(e);
  }
  return out;
}

// In coordinate mode 1 the size 4096 by 2048 becomes 4096 / 32768 = 0.125 by 0.0625. Both are
// exact as floats, so the receiver can turn them back into the same integers.
TouchPoint Point(int kind, int id, int x, int y) {
  TouchPoint p;
  p.kind = kind;
  p.id = static_cast<int16_t>(id);
  p.x = x;
  p.y = y;
  p.width = 4096;
  p.height = 2048;
  return p;
}

TEST(TuioRoundTripTest, SenderToReceiverOnLoopback) {
  struct Case {
    int profile;
    std::string down, move, up;
  };
  // Cursors take their size from the receiver's setting (0 here); rectangles and blobs
  // carry theirs. The receiver numbers cursors and rectangles from 0.
  const Case cases[] = {
      {0, "down 0 16384 8192 0 0", "move 0 8192 8192 0 0", "up 0 8192 8192 0 0"},
      {1, "down 0 16384 8192 4096 2048", "move 0 8192 8192 4096 2048", "up 0 8192 8192 4096 2048"},
      {2, "down 0 16384 8192 4096 2048", "move 0 8192 8192 4096 2048", "up 0 8192 8192 4096 2048"},
  };
  platform::FakeClock clock(50000);
  platform::ScopedClockOverride use_clock(clock);
  for (const Case& c : cases) {
    // Each profile gets a fresh sink, receiver and sender, so the receiver's numbering starts at 0
    // again and no event of the previous case is left over.
    EventSink sink;
    JY_KV_Service::UdpTuioClientWrapper input;
    input.SetCoordMode(1);
    input.SetCallback(&EventSink::Callback, &sink);
    ASSERT_EQ(input.Open(2, "127.0.0.1", -1), 0);

    JY_KV_Service::TuioServerWrapper output;
    // The port is read back from the open receiver, so Open has to come before this.
    output.SetEndpoint("127.0.0.1", input.LocalPort());
    output.SetCoordMode(1);
    output.SetProfile(c.profile, false);
    ASSERT_EQ(output.Start(), 0);
    int frame = 0;
    // Sends one complete frame: begin (kind 4), the touch, end (kind 5), the marks sharing one
    // number that rises only after the end. The clock moves 20 ms first, so successive frames
    // differ in session time.
    auto send = [&](TouchPoint p) {
      clock.Advance(20);
      output.Push(Point(4, frame, 0, 0));
      output.Push(p);
      output.Push(Point(5, frame++, 0, 0));
    };
    // Id 9 is the sender's own number; the receiver reports the touch as 0. The position 16384
    // travels as 0.5 and comes back as 16384.
    send(Point(0, 9, 16384, 8192));
    EXPECT_EQ(Touches(sink.WaitFor(c.down)), (std::vector<std::string>{c.down})) << c.profile;
    // Sent only after the down has been seen. That wait consumed the down, so the move must now be
    // the only touch event.
    send(Point(1, 9, 8192, 8192));
    EXPECT_EQ(Touches(sink.WaitFor(c.move)), (std::vector<std::string>{c.move})) << c.profile;
    send(Point(2, 9, 8192, 8192));
    EXPECT_EQ(Touches(sink.WaitFor(c.up)), (std::vector<std::string>{c.up})) << c.profile;
    output.Stop();
    input.Close();
  }
}

// A program of the system started with its standard output on a pipe.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    // Close-on-exec keeps the raw pipe ends out of the child; the copy made onto its standard
    // output does not inherit the flag and stays open. If the pipe cannot be made, the members
    // keep -1 and Started() is false.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which therefore has to live until the spawn call
    // returns. The list ends with a null pointer, as the call requires.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program is looked up on the PATH. The call returns an error number on failure, and the
    // process id is then not to be relied on, so it is reset.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end; while it held it, reading would never report the end
    // of output after the child has exited.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0) {
      // The kill is followed by a wait so that no zombie process is left behind. A child already
      // waited for has pid_ -1 and is not signalled.
      kill(pid_, SIGTERM);
      Wait();
    }
    if (out_ >= 0) close(out_);
  }
  bool Started() const { return pid_ > 0; }
  int Wait() {
    int status = 0;
    // Clearing pid_ once the child is reaped keeps the destructor from signalling a number the
    // system may have given to another process. Started() is false from then on.
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The next line of output (without its end), or nothing after `timeout_ms`.
  std::optional<std::string> ReadLine(int timeout_ms = 5000) {
    // A read may bring part of a line or several lines. Complete lines are served from the buffer
    // first, and the rest stays there for the next call. The timeout starts anew with each chunk.
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof(chunk));
      // Zero means the child has closed its output; the caller gets the same empty result as for a
      // timeout.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// oscdump writes "<time tag> <address> <types> <arguments>": the time column is dropped.
std::string WithoutTime(const std::string& line) {
  // Only the first space counts, since the address, types and arguments that follow are separated
  // by spaces as well.
  const size_t space = line.find(' ');
  return space == std::string::npos ? line : line.substr(space + 1);
}

TEST(TuioPeerTest, OscdumpReadsWhatTheSenderSends) {
  const int port = tuio_test::FreeUdpPort();
  // With -L oscdump flushes after each line even though it writes to a pipe; otherwise lines would
  // sit in its buffer and ReadLine would time out.
  Program dump({"oscdump", "-L", std::to_string(port)});
  ASSERT_TRUE(dump.Started()) << "oscdump (Debian package liblo-tools) is needed";
  // It is listening once a probe comes back through it.
  const tuio_test::Bytes probe = tuio_test::Osc::Message("/probe", "", {});
  bool ready = false;
  // A probe sent before oscdump has bound its port is lost, so it is sent again, up to 100 times
  // with a wait of up to 50 ms for each line.
  for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
    tuio_test::UdpCapture::SendTo(port, probe.data(), probe.size());
    std::optional<std::string> line = dump.ReadLine(50);
    ready = line && line->find("/probe") != std::string::npos;
  }
  ASSERT_TRUE(ready) << "oscdump did not start";
  // Several probes may have got through. Their lines are read away until 50 ms pass in silence, or
  // they would be taken for the sender's output.
  while (dump.ReadLine(50)) {
  }

  {
    // The inner block ends the sender's life before the reading starts, because its destructor
    // writes the closing bundles expected at the end of the list.
    TUIO::TuioSender sender;
    ASSERT_TRUE(sender.Open({{"127.0.0.1", port}}, false));
    sender.InitFrame();
    sender.AddCursor(0.5f, 0.25f);
    sender.CommitCursorFrame();
  }
  // Eight lines come from the four opening bundles, three from the cursor frame and six from the
  // three closing bundles, which have none for blobs.
  const std::vector<std::string> expected = {
      "/tuio/2Dcur s \"alive\"", "/tuio/2Dcur si \"fseq\" -1",
      "/tuio/2Dobj s \"alive\"", "/tuio/2Dobj si \"fseq\" -1",
      "/tuio/_rect s \"alive\"", "/tuio/_rect si \"fseq\" -1",
      "/tuio/2Dblb s \"alive\"", "/tuio/2Dblb si \"fseq\" -1",
      "/tuio/2Dcur si \"alive\" 0",
      "/tuio/2Dcur sifffff \"set\" 0 0.500000 0.250000 0.000000 0.000000 0.000000",
      "/tuio/2Dcur si \"fseq\" 0",
      "/tuio/2Dcur s \"alive\"", "/tuio/2Dcur si \"fseq\" -1",
      "/tuio/2Dobj s \"alive\"", "/tuio/2Dobj si \"fseq\" -1",
      "/tuio/_rect s \"alive\"", "/tuio/_rect si \"fseq\" -1",
  };
  std::vector<std::string> got;
  while (got.size() < expected.size()) {
    std::optional<std::string> line = dump.ReadLine();
    // A missing line ends the loop after the timeout, and the comparison below then shows how far
    // the output got.
    if (!line) break;
    got.push_back(WithoutTime(*line));
  }
  EXPECT_EQ(got, expected);
}

TEST(TuioPeerTest, OscsendFeedsTheReceiver) {
  EventSink sink;
  JY_KV_Service::UdpTuioClientWrapper input;
  input.SetCoordMode(1);
  input.SetCallback(&EventSink::Callback, &sink);
  ASSERT_EQ(input.Open(2, "127.0.0.1", -1), 0);
  const std::string port = std::to_string(input.LocalPort());
  // Each message travels as a datagram of its own, outside any bundle, so the receiver has to hold
  // on to the alive and set messages until the fseq completes the frame. Session id 5 comes out as
  // touch 0, and 0.5, 0.25 as 16384, 8192.
  const std::vector<std::vector<std::string>> messages = {
      {"/tuio/2Dcur", "si", "alive", "5"},
      {"/tuio/2Dcur", "sifffff", "set", "5", "0.5", "0.25", "0", "0", "0"},
      {"/tuio/2Dcur", "si", "fseq", "1"},
  };
  for (const auto& m : messages) {
    std::vector<std::string> args = {"oscsend", "127.0.0.1", port};
    args.insert(args.end(), m.begin(), m.end());
    Program send(args);
    ASSERT_TRUE(send.Started()) << "oscsend (Debian package liblo-tools) is needed";
    // Waiting for each oscsend to exit before starting the next keeps the three messages in order.
    ASSERT_EQ(send.Wait(), 0);
  }
  // One added cursor (id 0) and one refresh: a frame holding its down.
  EXPECT_EQ(sink.WaitFor("end"),
            (std::vector<std::string>{"begin", "down 0 16384 8192 0 0", "end"}));
}

}  // namespace
}  // namespace tuio_tuio_peer_test
