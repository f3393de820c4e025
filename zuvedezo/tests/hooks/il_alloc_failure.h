/* Allocation-failure hook of the test build of the image library
 * (zuvedezo_shared); the shipped libraries have no such entry. */
#ifndef ZUVEDEZO_TESTS_IL_ALLOC_FAILURE_H
#define ZUVEDEZO_TESTS_IL_ALLOC_FAILURE_H

#include "zuvedezo/il_types.h"

/* The next `count` IL_Calloc/IL_Realloc calls of at least `min_size` bytes fail
 * (count -1: all of them, 0: none). Drives the low-memory paths. */
IL_API void IL_SetAllocFailure(int count, uint32_t min_size);

#endif
