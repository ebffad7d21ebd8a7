// kavrel_test_env: runs a test script or a test command in the clean environment the
// test programs start from (TestEnvironment.h), with a private root of its own that is
// removed when the command has ended. Every CTest test that is not a GoogleTest
// program of the suite runs through it (kavrel_test, cmake/Kavrel.cmake).
//
//   kavrel_test_env COMMAND [ARGUMENT...]
//
// Exits with the command's status (128 + the signal's number when a signal ended it),
// 2 on a usage error, 1 when no root can be made and 127 when the command cannot
// start. SIGINT, SIGTERM and SIGHUP are passed on to the command, and the root is
// removed once it has ended. A failed command is followed by the machine's load.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/test/support/TestEnvironment.h"

namespace {

volatile sig_atomic_t g_child = 0;

void PassOn(int signal) {
  if (g_child > 0) ::kill(g_child, signal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kavrel_test_env COMMAND [ARGUMENT...]\n");
    return 2;
  }
  std::string error;
  const std::string root = testenv::StartCleanEnvironment(testenv::StartedByTest(), &error);
  if (root.empty()) {
    std::fprintf(stderr, "kavrel_test_env: no private test folder could be made: %s\n", error.c_str());
    return 1;
  }
  struct sigaction action{};
  action.sa_handler = PassOn;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "kavrel_test_env: %s: %s\n", argv[1], std::strerror(errno));
    ::_exit(127);
  }
  if (child < 0) {
    std::fprintf(stderr, "kavrel_test_env: fork: %s\n", std::strerror(errno));
    testenv::RemoveRoot(root);
    return 1;
  }
  g_child = child;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  testenv::RemoveRoot(root);
  int code = 1;
  if (WIFEXITED(status)) code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
  if (code != 0) std::fprintf(stderr, "kavrel_test_env: %s ended with status %d; %s\n", argv[1], code,
                              testenv::MachineLoad().c_str());
  return code;
}
