/* The C interface of the panel-math library libKavrelPanelMath.so.
 *
 * Shared by the library and by the device layer's binding, which opens the library
 * by absolute path from the program folder and resolves the nine functions below by
 * name. Plain C11 (also valid C++): fixed little-endian records with their sizes and
 * offsets checked at compile time.
 *
 * The library keeps one computation engine per process. Every function takes one
 * internal lock, so calls from several threads do not corrupt memory, but the engine
 * computes correctly for one raw-level panel per process only: frames of two panels
 * fed in turn mix their references, frame counters and tracks.
 *
 * Buffers the caller passes and how far the library touches them:
 *   packet        read up to the frame length of the panel (ADPDCalculate) or `len`
 *                 (AD4KCalculate); a shorter packet is refused;
 *   out           written up to PANELMATH_OUT_BYTES bytes;
 *   statusRecord  written up to PANELMATH_STATUS_INTS ints (the host's buffer is
 *                 512 bytes);
 *   extra         written up to PANELMATH_EXTRA_BYTES bytes.
 */
#ifndef KAVREL_DEVICE_PANELMATHAPI_H
#define KAVREL_DEVICE_PANELMATHAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PANELMATH_STATIC_ASSERT(cond, text) static_assert(cond, text)
extern "C" {
#else
#define PANELMATH_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* First 32-bit little-endian word of the packets the host hands over. */
#define PANELMATH_LEVEL_FRAME 0x11223344u     /* ADPDCalculate */
#define PANELMATH_LARGE_FRAME 0x80808080u     /* AD4KCalculate */
#define PANELMATH_THIRD_FRAME 0x33445566u     /* ADTACalculate */
#define PANELMATH_POINT_PACKET 0x50425942u    /* first word of a PanelPointPacket */
#define PANELMATH_SIDE_BLOCK_BYTE 0x84u       /* the four head bytes of the side block */

#define PANELMATH_OUT_BYTES 320          /* output buffer: at most 19 point records */
#define PANELMATH_MAX_POINT_RECORDS 19
#define PANELMATH_STATUS_INTS 17         /* status record ints the library may write */
#define PANELMATH_MAX_SIDE_READINGS 6000 /* 8-byte readings in the side block */
#define PANELMATH_EXTRA_BYTES (4 + 8 * PANELMATH_MAX_SIDE_READINGS)

/* The panel description passed to InitADPDDevice (164 bytes, little-endian). The
 * 32-bit fields hold 16-bit values; the library reads their low 16 bits. */
typedef struct PanelMathInitRecord {
  uint8_t unused0[0x28];
  int32_t panelFlagBits;      /* 0x28 (panel flag byte >> 1) & 3; kept, not used */
  uint8_t unused1[0x34 - 0x2C];
  int32_t zero34;             /* 0x34 */
  int32_t zero38;             /* 0x38 */
  int32_t zero3C;             /* 0x3C */
  uint8_t unused2[0x54 - 0x40];
  int32_t configByte1;        /* 0x54 kept, not used */
  int32_t configByte2;        /* 0x58 kept, not used */
  uint8_t unused3[0x6C - 0x5C];
  int32_t receiversX;         /* 0x6C nx */
  int32_t receiversY;         /* 0x70 ny */
  int32_t channelsX;          /* 0x74 kX: readings per X receiver */
  int32_t channelsY;          /* 0x78 kY: 0, or kX (0: no slanted Y readings) */
  int32_t partnerStep;        /* 0x7C signed: receivers between partners of neighbouring channels */
  int32_t panelWord;          /* 0x80 signed; kept, not used */
  int32_t zero84;             /* 0x84 */
  int32_t zero88;             /* 0x88 */
  uint8_t unused4[0x90 - 0x8C];
  uint8_t marginYHigh;        /* 0x90 Y high-side margin / 10 */
  uint8_t marginYLow;         /* 0x91 Y low-side margin / 10 */
  uint8_t marginXLow;         /* 0x92 X low-side margin / 10 */
  uint8_t marginXHigh;        /* 0x93 X high-side margin / 10 */
  uint8_t modelFlag;          /* 0x94 1 for one hardware family */
  uint8_t windowedFlag;       /* 0x95 the frame can switch to windowed large-frame mode */
  char serial[14];            /* 0x96 serial text, not terminated */
} PanelMathInitRecord;

PANELMATH_STATIC_ASSERT(sizeof(PanelMathInitRecord) == 164, "PanelMathInitRecord size");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, panelFlagBits) == 0x28, "offset 0x28");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, zero34) == 0x34, "offset 0x34");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, zero38) == 0x38, "offset 0x38");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, zero3C) == 0x3C, "offset 0x3C");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, configByte1) == 0x54, "offset 0x54");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, configByte2) == 0x58, "offset 0x58");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, receiversX) == 0x6C, "offset 0x6C");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, receiversY) == 0x70, "offset 0x70");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, channelsX) == 0x74, "offset 0x74");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, channelsY) == 0x78, "offset 0x78");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, partnerStep) == 0x7C, "offset 0x7C");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, panelWord) == 0x80, "offset 0x80");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, zero84) == 0x84, "offset 0x84");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, zero88) == 0x88, "offset 0x88");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, marginYHigh) == 0x90, "offset 0x90");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, marginYLow) == 0x91, "offset 0x91");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, marginXLow) == 0x92, "offset 0x92");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, marginXHigh) == 0x93, "offset 0x93");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, modelFlag) == 0x94, "offset 0x94");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, windowedFlag) == 0x95, "offset 0x95");
PANELMATH_STATIC_ASSERT(offsetof(PanelMathInitRecord, serial) == 0x96, "offset 0x96");

/* One point of a PanelPointPacket (16 bytes). */
typedef struct PanelPointRecord {
  uint8_t attributeKind; /* state nibble << 4 | kind (7 down or moving, 4 just lifted) */
  uint8_t slot;          /* 0..31 in the two-axis path, 0 in the large-frame path */
  uint16_t x;            /* 0..32767 of the panel's full extent, little-endian */
  uint16_t y;
  uint16_t width;
  uint16_t height;
  uint8_t zero[6];
} PanelPointRecord;

PANELMATH_STATIC_ASSERT(sizeof(PanelPointRecord) == 16, "PanelPointRecord size");
PANELMATH_STATIC_ASSERT(offsetof(PanelPointRecord, slot) == 1, "record slot");
PANELMATH_STATIC_ASSERT(offsetof(PanelPointRecord, x) == 2, "record x");
PANELMATH_STATIC_ASSERT(offsetof(PanelPointRecord, y) == 4, "record y");
PANELMATH_STATIC_ASSERT(offsetof(PanelPointRecord, width) == 6, "record width");
PANELMATH_STATIC_ASSERT(offsetof(PanelPointRecord, height) == 8, "record height");
PANELMATH_STATIC_ASSERT(offsetof(PanelPointRecord, zero) == 10, "record tail");

/* What the calculate functions write into `out`: the magic word, the record count n,
 * 0, n records and right after the last used record the level frame's two sequence
 * bytes (6 + 16n + 2 bytes in all). The host parses it from byte 4 on as a device
 * point packet. */
typedef struct PanelPointPacket {
  uint32_t magic; /* PANELMATH_POINT_PACKET */
  uint8_t count;
  uint8_t zero;
  PanelPointRecord records[PANELMATH_MAX_POINT_RECORDS]; /* then the 2 sequence bytes */
} PanelPointPacket;

PANELMATH_STATIC_ASSERT(offsetof(PanelPointPacket, count) == 4, "packet count");
PANELMATH_STATIC_ASSERT(offsetof(PanelPointPacket, zero) == 5, "packet zero");
PANELMATH_STATIC_ASSERT(offsetof(PanelPointPacket, records) == 6, "packet records");
PANELMATH_STATIC_ASSERT(6 + 16 * PANELMATH_MAX_POINT_RECORDS + 2 <= PANELMATH_OUT_BYTES,
                        "a full packet fits the output buffer");

/* The status record the library fills when it sets the status word to 2 or 3: int
 * words in the host's 512-byte buffer. Index names of its fixed head; the X ranges,
 * the Y block and the Y ranges follow as described. */
enum PanelMathStatusRecordIndex {
  PANELMATH_STATUS_FRAME_TAG = 0,   /* 1 in the request after learning */
  PANELMATH_STATUS_ONE_A = 1,       /* 1 */
  PANELMATH_STATUS_ONE_B = 2,       /* 1 */
  PANELMATH_STATUS_CHANNELS_X = 3,  /* channels per receiver to report */
  PANELMATH_STATUS_RANGES_X = 4     /* R (0..2), then R pairs first, end (exclusive),
                                       then 1, word 2, word 3, S (0..2) and S Y pairs */
};
typedef int32_t PanelMathStatusRecord[PANELMATH_STATUS_INTS];

/* The side block of AD4KCalculate: four PANELMATH_SIDE_BLOCK_BYTE bytes, then at most
 * 6000 of these readings. */
typedef struct PanelSideReading {
  uint16_t receiver;
  uint16_t partner;
  uint8_t axis;      /* 0 X, 1 Y */
  uint8_t reference;
  uint8_t level;
  uint8_t zero;
} PanelSideReading;

PANELMATH_STATIC_ASSERT(sizeof(PanelSideReading) == 8, "PanelSideReading size");
PANELMATH_STATIC_ASSERT(offsetof(PanelSideReading, partner) == 2, "side partner");
PANELMATH_STATIC_ASSERT(offsetof(PanelSideReading, axis) == 4, "side axis");
PANELMATH_STATIC_ASSERT(offsetof(PanelSideReading, reference) == 5, "side reference");
PANELMATH_STATIC_ASSERT(offsetof(PanelSideReading, level) == 6, "side level");

/* Takes the panel description; resets the engine and the learning period. Returns 1.
 * A panel the library cannot serve (no receivers on an axis, a frame longer than
 * 65,536 bytes, a Y channel count neither 0 nor the X count) is refused: one line on
 * standard error, and until the next InitADPDDevice every calculate function returns
 * 0 with status -1 and ADGetStatus -1. `ignored` is not read. */
int InitADPDDevice(const PanelMathInitRecord* record, int ignored);

/* Computes the points of one level frame (first word PANELMATH_LEVEL_FRAME). Returns
 * the length of the PanelPointPacket written to `out` (above 8), or 0 for no points.
 * A packet shorter than the panel's frame length (nx + ny) * (kX + 1) + 14 is refused:
 * 0 with *status -1. *status and statusRecord are written only when the library asks
 * the host for a command (see the status values of the host side). */
int ADPDCalculate(const uint8_t* packet, int len, uint8_t* out, int* status, int* statusRecord);

/* The large-frame path (first word PANELMATH_LARGE_FRAME): as ADPDCalculate, and the
 * side block goes to `extra` with its byte count in *extraCount. A packet shorter than
 * 10 bytes is refused (0, *status -1); the byte at `len` is never read. The packet's
 * last two bytes are copied after the point record, as the level frame's sequence word.
 *
 * Layout of the packets, as the host hands them over:
 *   whole-axis frames (after status 1): one packet per block of 500 LEDs; byte 8 the
 *     block number (from 1, it is also the frame tag), and from byte 10 a row of 57
 *     samples per LED (X LEDs 0..nx-1, then Y LEDs nx..nx+ny-1), one per receiver
 *     LED-28 .. LED+28 (0 outside the LED's axis). A frame is the
 *     trunc((nx + ny) / 500) + 1 packets that follow the request.
 *   window frames (after status 2 or 3): one packet; byte 8 the frame tag (word 0 of
 *     the request), and from byte 9 the samples: for each X range (first, end) of the
 *     status record each LED first..end-1 with (word 3) samples for the receivers
 *     LED - w/2 .. LED + w/2, then each Y range likewise with (word 7 + 2R) samples.
 *   Samples are levels with the host's ambient reference already taken off. */
int AD4KCalculate(const uint8_t* packet, int len, uint8_t* out, int* status, int* statusRecord,
                  int* extraCount, uint8_t* extra);

/* Frames of the third kind: nothing is computed. Always 0; reads and writes nothing. */
int ADTACalculate(const uint8_t* packet, int len, uint8_t* out, int* status, int* statusRecord,
                  int yBlocks);

/* 1 ready to compute, 0 learning, -1 nothing received yet (or panel refused). */
int ADGetStatus(void);

/* Set and clear the nine-axis flag; both return 1. The host passes its last status
 * as an argument, which is not read. */
int ADGoto9Axis(void);
int ADReturn9Axis(void);

/* Stores `callback` for Return4KQuery and returns its address cut to an int. */
int SetCallBackFun(int64_t (*callback)(void));

/* Calls the stored callback and returns its result; 0 when none is stored. The
 * library never calls the callback on its own. */
int64_t Return4KQuery(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KAVREL_DEVICE_PANELMATHAPI_H */
