// Qt's font database keeps a few fontconfig objects until the process ends; the
// leak checker of sanitizer builds is told so. Include in exactly one source of a
// program that shows Qt windows.
#pragma once

extern "C" const char* __lsan_default_suppressions();
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
