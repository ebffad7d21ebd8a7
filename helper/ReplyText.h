// The engine's replies as a person at a terminal reads them. The tray program's pipes
// and redirected output get the raw bytes; these lines are for standard output that
// is a terminal only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One line for the reply `bytes` (its name, a NUL, then its payload): the name, then
// for "GetVersion" the version, for a payload of four bytes its number (little-endian,
// signed), for a payload that is printable text that text in quotes, else the payload's bytes in hexadecimal with its trailing zero bytes counted
// instead of shown. A reply without a name reads "(a reply without a name)".
std::string ReadableReply(const uint8_t* bytes, size_t length);
