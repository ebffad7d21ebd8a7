#include "foundation/PipeMessageWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/ErrorEcho.h"
#include "platform/Pipe.h"
#include "platform/StandardStreams.h"

namespace foundation_pipe_message_writer_test {
namespace {

using JY_KV_Service::PipeMessageWriter;
using platform::PipeStatus;

// A pipe end whose every write fails with one status.
class FailingPipeEnd : public platform::PipeEnd {
 public:
  explicit FailingPipeEnd(PipeStatus status) : status_(status) {}
  platform::PipeResult Read(void*, size_t, uint32_t) override { return {PipeStatus::kNoData, 0, 0}; }
  platform::PipeResult Write(const void*, size_t, bool) override { return {status_, 0, 0}; }
  void Cancel() override {}
  void Close() override {}
  bool IsConnected() const override { return false; }
  platform::PipeDirection Direction() const override { return platform::PipeDirection::kOutbound; }
  long PeerUid() const override { return -1; }

 private:
  PipeStatus status_;
};

// A message lost to a reader that has not connected yet (the engine starting) is no
// error on the user's terminal; one lost to a full or broken pipe is.
TEST(PipeMessageWriterTest, OnlyALossToAReaderNotConnectedYetIsNoErrorOnTheTerminal) {
  struct Case {
    PipeStatus status;
    const char* terminal;
  } cases[] = {
      {PipeStatus::kNotConnected, ""},
      {PipeStatus::kBroken, "KavrelTest: error: write pipe fail:32\n"},
      {PipeStatus::kNoData, "KavrelTest: error: write pipe fail:11\n"},
  };
  for (const Case& c : cases) {
    std::string terminal;
    ErrorEcho::Instance().SetForTesting(platform::StreamKind::kTerminal,
                                        [&](const std::string& line) { terminal += line; }, nullptr);
    {
      PipeMessageWriter writer;
      ASSERT_EQ(0, writer.Start());
      PipeMessage message;
      message.pipe = std::make_shared<FailingPipeEnd>(c.status);
      message.length = 4;
      writer.Push(message);
      writer.Stop();  // writes what is queued, then joins the thread
    }
    ErrorEcho::Instance().ResetForTesting();
    // The program's name is the test program's: compare from the text after it.
    const size_t colon = terminal.find(": ");
    const std::string shown = colon == std::string::npos ? terminal : terminal.substr(colon);
    const std::string expected = c.terminal;
    EXPECT_EQ(expected.empty() ? "" : expected.substr(expected.find(": ")), shown) << ToString(c.status);
  }
}

}  // namespace
}  // namespace foundation_pipe_message_writer_test
