/* Process-wide engine and registration state for the other areas of the
 * image library (barcode pipeline, neural analyses, version gates). */
#ifndef ZUVEDEZO_REGISTER_IL_ENGINES_H
#define ZUVEDEZO_REGISTER_IL_ENGINES_H

#include <cstdint>
#include <string>

namespace ilreg {

/* Kept version of the most recent accepted registration (0.0 before any). */
void kept_version(uint16_t *major, uint16_t *minor);
int registration_count();

/* The dispatcher's factory `ZEQBARCODEGetInstance`, or null when not loaded. */
using BarcodeFactory = void *(*)();
BarcodeFactory barcode_factory();

/* The engine instance, or null. Every object the engine hands out is a C++
 * object whose interface table starts with its release operation. */
void *nn_engine();
/* Calls operation `position` of an engine object's interface table with no
 * further arguments (position 0 releases the object). */
long nn_call0(void *object, int position);

/* Tensor description exchanged with the engine: rows, columns, bytes per row,
 * element kind (0 unsigned 8-bit, 5 32-bit float, ...), values per element. */
struct NNTensorDesc {
    int32_t rows, cols, step, depth, channels;
};
static_assert(sizeof(NNTensorDesc) == 20, "the tensor description is 20 bytes");

/* Calls operation `position` of an engine object with the given arguments and
 * returns the engine's result code. */
template <class... Args>
int nn_call(void *object, int position, Args... args) {
    using Op = long (*)(void *, Args...);
    Op *table = *static_cast<Op **>(object);
    return static_cast<int>(table[position](object, args...));  // the code is a 32-bit value
}

/* Path of the configuration file `name` in the install tree (own folder,
 * then the install's bin/); "" when neither exists. Absolute names stay. */
std::string config_path(const char *name);

}  // namespace ilreg

#endif
