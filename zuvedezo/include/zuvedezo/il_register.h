/* Image library: registration of clients, the optional engine libraries
 * and the two exported function tables. */
#ifndef ZUVEDEZO_IL_REGISTER_H
#define ZUVEDEZO_IL_REGISTER_H

#include "zuvedezo/il_types.h"
#include "zuvedezo/il_file.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IL_FUNCTION_TABLE_SLOTS 244
#define IL_CUST_FUNCTION_TABLE_SLOTS 28

/* Registers a client written for `version`; 0, or -32766 for a version outside
 * 0.x and 1.0-1.112 (-32765 for a null record). */
IL_API int IL_Register(const IL_VERSION *version);
/* Ends one registration; the last one releases the engines. Extra calls do nothing. */
IL_API void IL_Unregister(void);

/* The tables of entry points by slot number; an empty slot is null. The same
 * pointer on every call. */
IL_API void *const *IL_GetFunctionTable(void);
IL_API void *const *IL_GetCustFunctionTable(void);

/* Opens a library: only `configured` when it is not empty, else `own_path`,
 * then `bare` (system search). Lazy binding; null when nothing opens. */
IL_API void *IL_LoadLibrary(const char *configured, const char *own_path, const char *bare);

/* Optional engines: the barcode decoding dispatcher and the neural engine. */
IL_API int IL_LoadBarcodeEngine(const char *ini_name, const char *prefix);
IL_API int IL_UnloadBarcodeEngine(void);
IL_API int IL_NNEngineCreate(void);
IL_API int IL_NNEngineRelease(void);

/* Fixed-result table entries. */
IL_API int IL_ReservedSlot69(void);
IL_API int IL_ReservedSlot117(void);
IL_API int IL_ReservedSlot174(void);
IL_API int IL_ReservedSlot197(void);
/* Fixed answers of reserved slots: 122/123 give 0, the others -32766. */
IL_API int IL_Reserved122(void);
IL_API int IL_Reserved123(void);
IL_API int IL_Reserved168(void);
IL_API int IL_Reserved169(void);
IL_API int IL_Reserved170(void);
IL_API int IL_Reserved171(void);
IL_API int IL_Reserved172(void);
IL_API int IL_Reserved213(void);
IL_API int IL_Reserved239(void);
IL_API int IL_ReservedFree240(void **record);
IL_API int IL_ReservedSlot234(void);
IL_API int IL_ReservedSlot235(void);

#ifdef __cplusplus
}
#endif

#endif
