/* Device access of camera-type devices: the thin layer between the camera
 * code and the USB stack. The real one (cam_uvc.cpp) runs over libuvc and
 * libusb; the simulated camera (platform/camsim) implements the same table and
 * is handed the very bytes libusb would send. Not exported. */
#ifndef QVX_CAM_ACCESS_H
#define QVX_CAM_ACCESS_H

#include <libuvc/libuvc.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CamAccess CamAccess;
typedef void (*cam_frame_fn)(uvc_frame_t *frame, void *user);

enum { CAM_STREAM_YUYV = 0, CAM_STREAM_MJPEG = 1 };

typedef struct CamAccessOps {
    /* Finds the camera by ids and opens it: 0 or a libuvc code (uvc_init,
     * uvc_find_device, uvc_open). */
    int (*open)(int vendor, int product, CamAccess **out);
    /* The libusb handle of the open camera (what the qvx_* exports take). */
    void *(*usb_handle)(CamAccess *cam);
    int (*kernel_driver_active)(CamAccess *cam, int iface);
    int (*detach_kernel_driver)(CamAccess *cam, int iface);
    int (*claim_interface)(CamAccess *cam, int iface);
    /* One control transfer: 8-byte setup packet, then wLength data bytes
     * (read into or sent from `data`); waits at most timeout_ms. Bytes moved
     * or a libusb code. */
    int (*control)(CamAccess *cam, const uint8_t setup[8], uint8_t *data, unsigned timeout_ms);
    /* Submits without waiting; the transfer is freed when it completes and
     * cancelled by close. 0 or a libusb code. */
    int (*control_nowait)(CamAccess *cam, const uint8_t setup[8], const uint8_t *data, unsigned timeout_ms);
    /* 0 or a libuvc code; the callback runs on the stream thread. */
    int (*stream_start)(CamAccess *cam, int format, int width, int height, int fps, cam_frame_fn cb,
                        void *user);
    void (*stream_stop)(CamAccess *cam);
    void (*close)(CamAccess *cam);
} CamAccessOps;

/* The simulated camera's table (exported by libqvxcamsim). */
typedef const CamAccessOps *(*cam_sim_ops_fn)(void);
#define CAM_SIM_OPS_SYMBOL "qvxcam_sim_ops"

#ifdef __cplusplus
}
#endif

#endif
