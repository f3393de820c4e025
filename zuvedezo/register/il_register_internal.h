/* Engine loading steps used by registration. */
#ifndef ZUVEDEZO_REGISTER_IL_REGISTER_INTERNAL_H
#define ZUVEDEZO_REGISTER_IL_REGISTER_INTERNAL_H

namespace ilreg {
void nn_load(const char *ini_name, const char *prefix);
void nn_unload();
}  // namespace ilreg

#endif
