/* A recording stand-in of the suite guard for the program's test: every call is
 * appended, one line each, to the file KAVREL_GUARD_RECORD names; nothing is ended
 * or started. Every call succeeds. */
#include <stdio.h>
#include <stdlib.h>

static void Note(const char* what, const char* arg) {
  const char* path = getenv("KAVREL_GUARD_RECORD");
  if (path == NULL) return;
  FILE* f = fopen(path, "a");
  if (f == NULL) return;
  if (arg != NULL) {
    fprintf(f, "%s %s\n", what, arg);
  } else {
    fprintf(f, "%s\n", what);
  }
  fclose(f);
}

unsigned char TerminateProcessByName(const char* name) { Note("TerminateProcessByName", name); return 1; }
unsigned char JYCheckAndTerminateKVApps(void) { Note("JYCheckAndTerminateKVApps", NULL); return 1; }
unsigned char RMCheckAndTerminateKVApps(void) { Note("RMCheckAndTerminateKVApps", NULL); return 1; }
unsigned char RLCheckAndTerminateKVApps(void) { Note("RLCheckAndTerminateKVApps", NULL); return 1; }
unsigned char JYRestoreKVApps(void) { Note("JYRestoreKVApps", NULL); return 1; }
unsigned char RMRestoreKVApps(void) { Note("RMRestoreKVApps", NULL); return 1; }
unsigned char RLRestoreKVApps(void) { Note("RLRestoreKVApps", NULL); return 1; }
void JYGetLastStatusString(char* buffer, unsigned* length) {
  (void)buffer;
  (void)length;
  Note("JYGetLastStatusString", NULL);
}
