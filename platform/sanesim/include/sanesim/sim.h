// Switch and USB stand-in of the simulated scanner, for programs that look
// for scanners themselves (USB listing) and then talk to them through libsane.
#ifndef SANESIM_SIM_H
#define SANESIM_SIM_H

#include <cstdint>
#include <string>
#include <vector>

namespace sanesim {

struct UsbDevice {
  uint8_t bus = 0, address = 0;      // USB bus number and device address
  uint16_t vendor = 0, product = 0;  // USB ids
  bool has_serial = false;           // descriptor names a serial-number string
  std::string serial;                // that string (ASCII, may be longer than 15; the SDK cuts)
  std::string model;                 // the scenario's model text (informational)
};

// True when the environment variable QVX_SIM_SCENARIO names a scenario file.
bool Enabled();
// The scenario's devices as the USB bus would list them; false and a message
// naming the file and line on a bad scenario.
bool ListUsb(std::vector<UsbDevice>& out, std::string& err);
// Points libsane at the simulator: sets SANE_CONFIG_DIR to the staged private
// config folder (dll.conf naming the simulated backends) and puts the backend
// folder first on LD_LIBRARY_PATH. Call before sane_init. False + message on failure.
bool PrepareSane(std::string& err);
// The staged simulator folder (backends, the camera simulator, etc/).
bool SimFolder(std::string& dir, std::string& err);

}  // namespace sanesim

#endif
