/* USB enumeration behind one interface: the real bus through libusb, or the
 * simulated scanner's scenario when QVX_SIM_SCENARIO names one. */
#ifndef QSS_USB_ENUM_H
#define QSS_USB_ENUM_H

#include <stdint.h>

#include <string>
#include <vector>

struct UsbListing {
    uint8_t bus = 0, address = 0;
    uint16_t vendor = 0, product = 0;
    bool has_serial = false;
    bool serial_ok = false;       /* the serial-number string could be read */
    std::string serial;           /* at most 15 characters */
};

/* Lists the USB devices whose vendor passes `want_vendor`; serial numbers are
 * read only for those. 0, or -100 when the bus (or the scenario) fails or is empty. */
int usb_enumerate(std::vector<UsbListing> &out, bool (*want_vendor)(uint16_t vendor));

#endif
