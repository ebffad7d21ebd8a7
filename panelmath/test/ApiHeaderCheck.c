/* Compiled as C11: the library's header must stay plain C for the binding and for
 * outside callers. The sizes seen from C are compared with the C++ view by a test. */
#include "device/points/PanelMathApi.h"

int PanelMathInitRecordSizeFromC(void);
int PanelMathSerialOffsetFromC(void);

int PanelMathInitRecordSizeFromC(void) { return (int)sizeof(PanelMathInitRecord); }
int PanelMathSerialOffsetFromC(void) { return (int)offsetof(PanelMathInitRecord, serial); }
