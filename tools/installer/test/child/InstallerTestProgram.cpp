// A stand-in for the programs the installer library runs:
//   exit N            ends with code N
//   read              reads its standard input to the end, ends with the byte count
//   args FILE WORD... writes each WORD on a line of FILE, ends with 0
//   kill              ends itself with SIGKILL
//   sleep             sleeps until it is ended
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "read") == 0) {
    int count = 0;
    while (std::getchar() != EOF) ++count;
    return count;
  }
  if (argc >= 3 && std::strcmp(argv[1], "args") == 0) {
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) return 99;
    for (int i = 3; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "kill") == 0) ::raise(SIGKILL);
  if (argc >= 2 && std::strcmp(argv[1], "sleep") == 0) {
    for (;;) ::pause();
  }
  return 98;
}
