/* Deskew with the backing map as second search, inside the library's users
 * (not exported). */
#ifndef ZUVEDEZO_IL_DESKEW_MAP_H
#define ZUVEDEZO_IL_DESKEW_MAP_H

#include "zuvedezo/il_process.h"

namespace zdeskew {

/* IL_AutoDeskewEx with `param`; where that finds no page edge and the record
 * has no backing map, once more with bBackgroundMap 1 on the same reduced
 * copies. *by_map tells whether the last search used the map. */
int DeskewOrMap(IL_IMAGE image, IL_IMAGE *out, const IL_DESKEW_PARAM *param, double *angle, bool *by_map);

}  // namespace zdeskew

#endif
