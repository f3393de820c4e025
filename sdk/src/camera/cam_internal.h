/* Camera-type devices inside the SDK: device access, the control families,
 * the capture state shared by the frame callback, the capture batch and the
 * calibration. Not exported. */
#ifndef QVX_CAM_INTERNAL_H
#define QVX_CAM_INTERNAL_H

#include <semaphore.h>
#include <stdio.h>

#include <atomic>

#include "QVX_SCANSDK.h"
#include "camera/cam_access.h"

const CamAccessOps *cam_uvc_ops(void);
/* The simulated camera's table when the simulator is on, else the real one. */
const CamAccessOps *cam_select_ops(void);

struct CameraState {
    const CamAccessOps *ops = nullptr;
    CamAccess *cam = nullptr;
    void *usb = nullptr;           /* handle the qvx_* exports take */
    CAMERA_DEVICE *rec = nullptr;  /* record of the open device */
    std::atomic<int> streaming{0};
    std::atomic<int> frame_seen{0};
    std::atomic<int> frame_ready{0};
    /* Capture state (frame callback, capture batch, calibration). */
    char path[3][1024] = {};
    std::atomic<int> kind{0};
    std::atomic<int> counter{0};
    std::atomic<int> capture_count{2};
    std::atomic<int> taking{0};    /* frames go to the callback */
    int width = 2048, height = 1536, fps = 2;
    sem_t sem;
    std::atomic<int> sem_ok{0};
};
extern CameraState g_cam;

/* Control transfers to the extension unit (interface 0). */
int camera_request(int request);                 /* acknowledged command: 0 or -1 */
int camera_register_write(uint32_t word);
int camera_register_poll(uint32_t word, int expected);
int camera_still_capture(void *handle);
/* The last control transfer of this thread timed out or lost the device. */
bool camera_not_answering(void);

/* Model table, families and exports. */
const CAMERA_DEVICE *camera_model(int product_id);
bool camera_handle_known(void *handle, const CAMERA_DEVICE *dev);

int open_camera_device(int vendor_id, int product_id);
void close_camera_device(void);
int detach_kernel_drivers(void *handle);

/* Stream restart after the settings (frame size from the settings). */
void camera_restart_stream(void);
void camera_frame_callback(uvc_frame_t *frame, void *user);
int name_secure_scan_files(int *out);
/* Writes the white path to /tmp/secure_path.txt without following links. */
int write_secure_path(const char *file, const char *path);

/* Frame semaphore of a capture batch. */
void camera_sem_create(void);
void camera_sem_destroy(void);
/* Starts a capture and waits for its post with a bound; 0 or 9 (timed out). */
int camera_capture_wait(void);
void camera_capture_end(void);

int camera_scan_batch(void);
int camera_lights_off(void *handle, CAMERA_DEVICE *dev);
int camera_beep(void *handle, CAMERA_DEVICE *dev);
/* The end of a batch or calibration: white-off alone would leave infrared and
 * ultraviolet burning. */
void camera_coloured_lights_off(bool ir, bool uv);
/* Sensor state through the open device's operation (0 when none is open). */
int camera_sensor_state(void);

#endif
