// A client of the digitizer service for the tests: serves the reply pipe, claims the
// frame with "closedevice" and its own process id, and then, by its first argument:
//   exit  waits for the answer, writes it to the file of the second argument, ends 0
//   hold  the same, then waits until it is killed
//   die   kills itself right after writing the claim, before any answer
//   flood claims nothing: opens and closes about 500 connections a second to the
//         service pipe until it is killed
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ServicePipeLink.h"
#include "foundation/ServicePipeMessage.h"
#include "platform/Pipe.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const char* answer_file = argv[2];
  if (mode == "flood") {
    const timespec pause_2ms{0, 2000000};
    for (;;) {
      (void)platform::OpenPipe(kServicePipeName, platform::PipeDirection::kInbound, nullptr,
                               platform::PipeScope::kSystem);
      nanosleep(&pause_2ms, nullptr);
    }
  }
  auto reply = platform::CreatePipeServer(kServiceReplyPipeName, platform::PipeDirection::kInbound, nullptr,
                                          platform::PipeScope::kSystem);
  auto service = platform::OpenPipe(kServicePipeName, platform::PipeDirection::kInbound, nullptr,
                                    platform::PipeScope::kSystem);
  if (!reply || !service) return 3;
  const std::vector<uint8_t> claim =
      EncodeServicePipeMessage(kServiceCloseDevice, std::to_string(getpid()));
  if (!service->Write(claim.data(), claim.size(), true).ok()) return 4;
  if (mode == "die") raise(SIGKILL);
  // The answer, skipping "servicerunning" written before the claim was read.
  for (int tries = 0; tries < 100; ++tries) {
    if (!reply->IsConnected() && !reply->Connect(5000).ok()) return 5;
    uint8_t buffer[64];
    const platform::PipeResult r = reply->Read(buffer, sizeof(buffer), 5000);
    if (r.status == platform::PipeStatus::kBroken) {
      reply->Disconnect();
      continue;
    }
    if (!r.ok()) return 6;
    if (ParseServiceReply(buffer, r.bytes) != ServiceReply::kReplyCloseDevice) continue;
    FILE* out = std::fopen(answer_file, "wb");
    if (!out) return 7;
    std::fwrite(buffer, 1, r.bytes, out);
    std::fclose(out);
    if (mode == "hold") {
      for (;;) pause();
    }
    return 0;
  }
  return 8;
}
