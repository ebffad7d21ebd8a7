/* The functions libKavrelProcGuard.so exports, by name, with C linkage. Texts are
 * narrow UTF-8; results are one-byte booleans (0 or 1).
 *
 * Call one terminate function per brand before opening a touch frame, and the
 * matching restore function after closing it, in the same process when possible. A
 * tool that serves every brand calls JY, RM, RL in that order both times. The
 * functions are not synchronised: call them from one thread at a time.
 *
 * JYGetLastStatusString(buffer, length): with a null buffer, stores the length of the
 * last status text plus one in *length. Otherwise copies min(text length, *length - 1)
 * characters into buffer, writes no terminating NUL and leaves *length unchanged:
 * pass a zero-filled buffer and *length of at least 1. */
#ifndef KAVREL_PROCGUARD_API_H
#define KAVREL_PROCGUARD_API_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned char JYCheckAndTerminateKVApps(void);
unsigned char RMCheckAndTerminateKVApps(void);
unsigned char RMCheckAndTerminateKVAppsInSameFolder(void);
unsigned char RLCheckAndTerminateKVApps(void);
unsigned char RLCheckAndTerminateKVAppsInSameFolder(void);
unsigned char JYCheckAndTerminateBVK(void);
unsigned char TerminateProcessByName(const char* name);
unsigned char TerminateProcessByPath(const char* path);
unsigned char JYIsKavrelHostTerminated(void);
unsigned char JYRestoreKVApps(void);
unsigned char RMRestoreKVApps(void);
unsigned char RLRestoreKVApps(void);
void JYGetLastStatusString(char* buffer, unsigned* length);

#ifdef __cplusplus
}
#endif

#endif /* KAVREL_PROCGUARD_API_H */
