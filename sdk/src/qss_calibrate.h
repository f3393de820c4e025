/* Shading steps of captured frames (camera-type devices). Not exported. */
#ifndef QSS_CALIBRATE_H
#define QSS_CALIBRATE_H

#include <string>

/* Light kind (0 white, 1 infrared, 2 ultraviolet) and its shading file. */
struct ShadingRequest {
    int light;
    std::string file;
};

/* The "shadingpath" setting with a "/", else the model's data folder. */
std::string shading_folder(void);
/* Makes the gain file from a white frame and deletes the frame; the
 * library's result, or the read error when the frame cannot be read. */
int secure_shading_data_create(const char *frame, const ShadingRequest &req);
/* Corrects the frame in place (the frame stays as it was when the library
 * fails); the library's result, or the read error. */
int secure_shading_data_apply(const char *frame, const ShadingRequest &req);

#endif
