/* The calls and types a native extension of the VAZ runtime sees, as our runtime
 * stand-in (libVazRuntime.so, airext/vaz/VazRuntime.h) provides them. An extension
 * leaves the eight calls undefined; the process that loads it supplies them.
 *
 * Objects (FREObject) and contexts (FREContext) are opaque handles made by the
 * runtime. A call answers VAZ_OK (0) or one of the non-zero codes below and leaves
 * its outputs untouched on failure. Texts are UTF-8. Every call may be made from the
 * runtime's thread; FREDispatchStatusEventAsync may be made from any thread. */
#ifndef KAVREL_VAZ_EXTENSION_API_H
#define KAVREL_VAZ_EXTENSION_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FREContext;
typedef void* FREObject;

typedef enum {
  VAZ_OK = 0,
  VAZ_NULL_ARGUMENT = 1,    /* an output or input pointer is null */
  VAZ_NOT_AN_OBJECT = 2,    /* the handle names no live object */
  VAZ_WRONG_KIND = 3,       /* the object is not of the kind the call reads */
  VAZ_OUT_OF_RANGE = 4,     /* an array index at or past the end */
  VAZ_UNKNOWN_CONTEXT = 5   /* the context handle names no context */
} FREResult;

/* One function of an extension's table. */
typedef FREObject (*VazFunction)(FREContext context, void* function_data, uint32_t argc,
                                 FREObject argv[]);

/* The named-function record of a context's function table. */
typedef struct {
  const uint8_t* name;
  void* function_data;
  VazFunction function;
} VazNamedFunction;

/* Called for each new context: the extension hands out its function table. */
typedef void (*VazContextInitializer)(void* extension_data, const uint8_t* context_type,
                                      FREContext context, uint32_t* function_count,
                                      const VazNamedFunction** functions);
typedef void (*VazContextFinalizer)(FREContext context);
/* The extension's exported entry pair, looked up by name when it is loaded. */
typedef void (*VazInitializer)(void** extension_data, VazContextInitializer* context_initializer,
                               VazContextFinalizer* context_finalizer);
typedef void (*VazFinalizer)(void* extension_data);

FREResult FRENewObjectFromBool(uint32_t value, FREObject* object);
FREResult FRENewObjectFromInt32(int32_t value, FREObject* object);
/* `length` counts the terminating zero; the text is cut at the first zero. */
FREResult FRENewObjectFromUTF8(uint32_t length, const uint8_t* value, FREObject* object);
FREResult FREGetObjectAsInt32(FREObject object, int32_t* value);
/* The text stays valid until the runtime clears its objects; `length` without the zero. */
FREResult FREGetObjectAsUTF8(FREObject object, uint32_t* length, const uint8_t** value);
FREResult FREGetArrayLength(FREObject array, uint32_t* length);
FREResult FREGetArrayElementAt(FREObject array, uint32_t index, FREObject* value);
/* Queues a status event for the context; the runtime's thread takes it later. */
FREResult FREDispatchStatusEventAsync(FREContext context, const uint8_t* code, const uint8_t* level);

#ifdef __cplusplus
}
#endif

#endif /* KAVREL_VAZ_EXTENSION_API_H */
