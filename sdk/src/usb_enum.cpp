/* USB enumeration: libusb for real hardware, the scenario of the simulated
 * scanner when it is enabled. */
#include "usb_enum.h"

#include <errno.h>
#include <libusb.h>
#include <stdio.h>
#include <string.h>

#include "qss_internal.h"
#ifdef QVX_HAVE_SANESIM
#include "sanesim/sim.h"
#endif

// Works in a libusb context of its own, opened and closed within the call. Devices are appended to
// `out` as the walk goes.
static int enumerate_libusb(std::vector<UsbListing> &out, bool (*want_vendor)(uint16_t)) {
    libusb_context *ctx = nullptr;
    if (libusb_init(&ctx) != 0) return QVXSS_ERRCODE_FAIL;
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    // A negative count is a libusb error and zero is an empty list; both count as failure.
    if (n <= 0) {
        if (list) libusb_free_device_list(list, 1);
        libusb_exit(ctx);
        return QVXSS_ERRCODE_FAIL;
    }
    int rc = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc;
        // Leaves by `break`, not `return`, so the list and the context are still released below.
        // Devices found before the failure stay in `out`.
        if (libusb_get_device_descriptor(list[i], &desc) != 0) {
            rc = QVXSS_ERRCODE_FAIL;
            break;
        }
        if (!want_vendor(desc.idVendor)) continue;
        UsbListing d;
        d.bus = libusb_get_bus_number(list[i]);
        d.address = libusb_get_device_address(list[i]);
        d.vendor = desc.idVendor;
        d.product = desc.idProduct;
        d.has_serial = desc.iSerialNumber != 0;
        if (d.has_serial) {
            libusb_device_handle *h = nullptr;
            // A device that cannot be opened is still listed, with `has_serial` true, `serial_ok`
            // false and an empty serial.
            if (libusb_open(list[i], &h) != 0) {
                fprintf(stderr, "libusb_open failed: %s\n", strerror(errno));
            } else {
                // Sixteen bytes hold 15 characters and the terminating zero, which is where the
                // 15-character limit of `serial` comes from.
                unsigned char s[16] = {0};
                int len = libusb_get_string_descriptor_ascii(h, desc.iSerialNumber, s, sizeof s);
                if (len >= 0) {
                    d.serial.assign((const char *)s, strnlen((const char *)s, 15));
                    d.serial_ok = true;
                }
                libusb_close(h);
            }
        }
        out.push_back(std::move(d));
    }
    // The 1 drops the list's reference on each device. This has to come before libusb_exit, which
    // ends the context they belong to.
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return rc;
}

#ifdef QVX_HAVE_SANESIM
static int enumerate_sim(std::vector<UsbListing> &out, bool (*want_vendor)(uint16_t)) {
    std::vector<sanesim::UsbDevice> devs;
    std::string err;
    if (!sanesim::ListUsb(devs, err)) {
        QSS_LOG("simulated USB: %s\n", err.c_str());
        return QVXSS_ERRCODE_FAIL;
    }
    // An empty scenario fails just as an empty bus does.
    if (devs.empty()) return QVXSS_ERRCODE_FAIL;
    for (const auto &s : devs) {
        if (!want_vendor(s.vendor)) continue;
        UsbListing d;
        d.bus = s.bus;
        d.address = s.address;
        d.vendor = s.vendor;
        d.product = s.product;
        d.has_serial = s.has_serial;
        if (s.has_serial) {
            // Cut to the length the libusb path can deliver, so both sources give serials of the
            // same form.
            d.serial = s.serial.substr(0, 15);
            d.serial_ok = true;
        }
        out.push_back(std::move(d));
    }
    return 0;
}
#endif

int usb_enumerate(std::vector<UsbListing> &out, bool (*want_vendor)(uint16_t)) {
    out.clear();
#ifdef QVX_HAVE_SANESIM
    // An enabled simulation replaces the real bus entirely: its failure is returned, with no
    // fallback to libusb.
    if (sanesim::Enabled()) return enumerate_sim(out, want_vendor);
#endif
    return enumerate_libusb(out, want_vendor);
}
