/* Camera frames, the field-recognition entries and the line-profile clean-up.
 *
 *   IL_ImageFromFrame     packed YUV 4:2:2 camera frame -> image
 *   IL_YUV422ToBuffer     the row converter behind it (gray or RGB rows)
 *   IL_RecognizeField     field recognition (forwards to the cash-field reader)
 *   IL_FreeFormResult     releases a field-recognition result
 *   IL_ProfileAnalysis    erases a rule line touching a field's left edge
 */
#ifndef ZUVEDEZO_IL_FRAME_H
#define ZUVEDEZO_IL_FRAME_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { IL_YUV_YUYV = 0, IL_YUV_YVYU = 1, IL_YUV_UYVY = 2, IL_YUV_VYUY = 3 };
enum { IL_YUV_BT601 = 0, IL_YUV_BT709 = 1 };

#pragma pack(push, 1)
/* The frame holder: its pixel-bytes pointer lies 4 bytes in. */
typedef struct tagIL_FRAME_HOLDER {
    uint32_t reserved;
    const uint8_t *data;
} IL_FRAME_HOLDER;

typedef struct tagIL_FRAME_INFO {
    const IL_FRAME_HOLDER *frame;
    uint32_t reserved;
    int32_t targetType;   /* 0, 3, 6 or 8 */
    int32_t width;
    int32_t height;
    int32_t xdpi, ydpi;
    int32_t byteOrder;    /* IL_YUV_YUYV .. IL_YUV_VYUY */
    int32_t matrix;       /* IL_YUV_BT601 or IL_YUV_BT709 */
} IL_FRAME_INFO;

typedef struct tagIL_FRAME_RESULT {
    IL_IMAGE image;       /* null on entry */
} IL_FRAME_RESULT;

/* Line-profile records: the level is the second word; the result record
 * points, 4 bytes in, at the image pointer that receives the cleaned copy. */
typedef struct tagIL_PROFILE_PARAM {
    int32_t reserved;
    int32_t level;
} IL_PROFILE_PARAM;

typedef struct tagIL_PROFILE_RESULT {
    int32_t reserved;
    IL_IMAGE *image;
} IL_PROFILE_RESULT;
#pragma pack(pop)

IL_API int IL_ImageFromFrame(const IL_FRAME_INFO *info, IL_FRAME_RESULT *result);
/* Source rows are width x 2 bytes apart, output rows `row_bytes`; *buffer
 * must be null and receives a malloc'd block of row_bytes x height. */
IL_API int IL_YUV422ToBuffer(const uint8_t *frame, uint8_t **buffer, int32_t byte_order, int32_t matrix,
                             int32_t gray, int32_t width, int32_t row_bytes, int32_t height);

/* Slot 181: IL_RecognizeCashField (il_cashfield.h) with the first three arguments. */
IL_API int IL_RecognizeField(IL_IMAGE image, void **result, const void *param);
IL_API int IL_FreeFormResult(void **result);

IL_API int IL_ProfileAnalysis(IL_IMAGE image, const IL_PROFILE_PARAM *param, IL_PROFILE_RESULT *result);

#ifdef __cplusplus
}
#endif

#endif
