/* A recording stand-in of the suite guard for KavrelMedic's tests and demo: each call
 * is appended, one line each, to the file KAVREL_GUARD_RECORD names; nothing is ended
 * or started. Every call succeeds. */
#include <stdio.h>
#include <stdlib.h>

static void Note(const char* what) {
  const char* path = getenv("KAVREL_GUARD_RECORD");
  if (path == NULL) return;
  FILE* f = fopen(path, "a");
  if (f == NULL) return;
  fprintf(f, "%s\n", what);
  fclose(f);
}

unsigned char JYCheckAndTerminateKVApps(void) {
  Note("JYCheckAndTerminateKVApps");
  return 1;
}

unsigned char JYRestoreKVApps(void) {
  Note("JYRestoreKVApps");
  return 1;
}
