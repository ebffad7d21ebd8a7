/* A stand-in for the optional input hook library: it exports InstallHook and counts
   the calls. The hook pipe's server is the test itself. */
int hook_install_calls = 0;

void InstallHook(void) { ++hook_install_calls; }
