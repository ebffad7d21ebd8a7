// The exports of libinstaller.so, the library a setup program loads to install and
// remove the suite's device access and services (C calling convention).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Runs the action of an option word (tools/installer/OptionTable.h) and returns its
// result; -1 for a null line or one longer than 1023 bytes.
int MyDllMain(const char* command_line);
// Runs one program line (tools/installer/ProgramLines.h) and returns its exit code;
// -1 when it cannot be started.
int Execute(const char* command_line);
// Ends every process of the inspection tool (both of its program names); always true.
bool CheckAndTerminateBVK(void);

#ifdef __cplusplus
}
#endif
