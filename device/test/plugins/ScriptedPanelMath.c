/* A stand-in for the panel-math library for the binding's tests: it records what the
 * host hands over and plays back what a test scripted. Built as libKavrelPanelMath.so
 * into a test folder; with OMIT_QUERY it lacks Return4KQuery. The FakePanel_ functions
 * are the tests' side. */
#include <string.h>

#include "device/points/PanelMathApi.h"

#define EXPORT __attribute__((visibility("default")))

enum { kInit, kPD, k4K, kTA, kStatus, kGoto, kReturn, kCalls };

static int g_calls[kCalls];
static unsigned char g_init[sizeof(PanelMathInitRecord)];
static int g_init_ignored = -1;
static int g_ready = 1;
static int g_status = -1;
static int g_record[PANELMATH_STATUS_INTS];
static int g_record_words;
static unsigned char g_out[PANELMATH_OUT_BYTES];
static int g_result;
static unsigned char g_extra[256];
static int g_extra_count;
static unsigned char g_packet[8192];
static int g_packet_len = -1;
static int g_yblocks = -1;

static void Record(const uint8_t* packet, int len) {
  g_packet_len = len;
  if (len > 0) memcpy(g_packet, packet, len < (int)sizeof(g_packet) ? (size_t)len : sizeof(g_packet));
}

static int Play(uint8_t* out, int* status, int* statusRecord) {
  if (g_status != -1) *status = g_status;
  if (g_record_words > 0) memcpy(statusRecord, g_record, sizeof(int) * (size_t)g_record_words);
  if (g_result > 0) memcpy(out, g_out, (size_t)g_result);
  return g_result;
}

EXPORT int InitADPDDevice(const PanelMathInitRecord* record, int ignored) {
  ++g_calls[kInit];
  memcpy(g_init, record, sizeof(g_init));
  g_init_ignored = ignored;
  return 1;
}

EXPORT int ADPDCalculate(const uint8_t* packet, int len, uint8_t* out, int* status,
                         int* statusRecord) {
  ++g_calls[kPD];
  Record(packet, len);
  return Play(out, status, statusRecord);
}

EXPORT int AD4KCalculate(const uint8_t* packet, int len, uint8_t* out, int* status,
                         int* statusRecord, int* extraCount, uint8_t* extra) {
  ++g_calls[k4K];
  Record(packet, len);
  *extraCount = g_extra_count;
  if (g_extra_count > 0) memcpy(extra, g_extra, (size_t)g_extra_count);
  return Play(out, status, statusRecord);
}

EXPORT int ADTACalculate(const uint8_t* packet, int len, uint8_t* out, int* status,
                         int* statusRecord, int yBlocks) {
  ++g_calls[kTA];
  Record(packet, len);
  g_yblocks = yBlocks;
  (void)out;
  (void)status;
  (void)statusRecord;
  return 0;
}

EXPORT int ADGetStatus(void) {
  ++g_calls[kStatus];
  return g_ready;
}

EXPORT int ADGoto9Axis(void) {
  ++g_calls[kGoto];
  return 1;
}

EXPORT int ADReturn9Axis(void) {
  ++g_calls[kReturn];
  return 1;
}

EXPORT int SetCallBackFun(int64_t (*callback)(void)) {
  (void)callback;
  return 0;
}

#ifndef OMIT_QUERY
EXPORT int64_t Return4KQuery(void) { return 0; }
#endif

/* ---- The tests' side ---- */

EXPORT void FakePanel_Reset(void) {
  memset(g_calls, 0, sizeof(g_calls));
  memset(g_init, 0, sizeof(g_init));
  g_init_ignored = -1;
  g_ready = 1;
  g_status = -1;
  g_record_words = 0;
  g_result = 0;
  g_extra_count = 0;
  g_packet_len = -1;
  g_yblocks = -1;
}

EXPORT int FakePanel_Calls(int which) { return which >= 0 && which < kCalls ? g_calls[which] : -1; }

EXPORT int FakePanel_InitRecord(unsigned char* out) {
  memcpy(out, g_init, sizeof(g_init));
  return g_init_ignored;
}

EXPORT void FakePanel_SetReady(int ready) { g_ready = ready; }

/* What the next calculations leave: the status word (-1: left alone), the status
 * record's first `words` ints, and `result` bytes of `out` as the return value. */
EXPORT void FakePanel_SetResult(int status, const int* record, int words, const uint8_t* out,
                                int result) {
  g_status = status;
  g_record_words = words < 0 ? 0 : (words > PANELMATH_STATUS_INTS ? PANELMATH_STATUS_INTS : words);
  if (g_record_words) memcpy(g_record, record, sizeof(int) * (size_t)g_record_words);
  g_result = result < 0 ? 0 : (result > PANELMATH_OUT_BYTES ? PANELMATH_OUT_BYTES : result);
  if (g_result) memcpy(g_out, out, (size_t)g_result);
}

EXPORT void FakePanel_SetExtra(const uint8_t* extra, int count) {
  g_extra_count = count < 0 ? 0 : (count > (int)sizeof(g_extra) ? (int)sizeof(g_extra) : count);
  if (g_extra_count) memcpy(g_extra, extra, (size_t)g_extra_count);
}

/* The last packet handed to a calculate function: its length (-1: none), and up to
 * `max` of its bytes into `out`. */
EXPORT int FakePanel_LastPacket(unsigned char* out, int max) {
  if (g_packet_len > 0 && out) {
    int n = g_packet_len < max ? g_packet_len : max;
    if (n > (int)sizeof(g_packet)) n = (int)sizeof(g_packet);
    memcpy(out, g_packet, (size_t)n);
  }
  return g_packet_len;
}

EXPORT int FakePanel_LastYBlocks(void) { return g_yblocks; }
