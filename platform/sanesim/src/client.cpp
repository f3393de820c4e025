// Client side of the simulated scanner: the on/off switch, the USB listing of
// the scenario's devices and the pointing of libsane at the staged backends.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "sanesim/sim.h"
#include "scenario.h"
#include "zcommon/zcommon.h"

namespace sanesim {

bool Enabled() {
  const char* p = std::getenv("QVX_SIM_SCENARIO");
  return p && *p;
}

bool ListUsb(std::vector<UsbDevice>& out, std::string& err) {
  out.clear();
  err.clear();
  Scenario sc;
  if (!LoadScenarioFromEnv(false, sc, err)) return false;
  // Counted per process, like the failures of a flaky bus.
  static std::atomic<int> listings{0};
  const int n = ++listings;
  if (sc.list_fail < 0 || n <= sc.list_fail) {
    err = "USB listing failed";
    return false;
  }
  for (const Device& d : sc.devices) {
    if (Unplugged(d)) continue;
    UsbDevice u;
    u.bus = static_cast<uint8_t>(d.bus);
    u.address = static_cast<uint8_t>(d.address);
    u.vendor = d.vendor;
    u.product = d.product;
    u.has_serial = d.has_serial;
    u.serial = d.serial;
    u.model = d.model;
    out.push_back(std::move(u));
  }
  return true;
}

bool SimFolder(std::string& dir, std::string& err) {
  err.clear();
  dir.clear();
  if (const char* o = std::getenv("QVX_SIM_DIR"); o && *o) {
    dir = o;
  } else {
    const char* root = ZC_InstallRoot();
    if (!root || !*root) {
      err = "cannot find the install root of the simulated scanner";
      return false;
    }
    dir = std::string(root) + "scansdk/lib/sanesim";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return true;
}

bool PrepareSane(std::string& err) {
  std::string dir;
  if (!SimFolder(dir, err)) return false;
  std::string etc = dir + "/etc";
  struct stat st;
  if (stat((etc + "/dll.conf").c_str(), &st) != 0) {
    err = "simulated scanner not staged: " + etc + "/dll.conf missing";
    return false;
  }
  // No trailing colon: libsane then reads only our private configuration.
  // Set only when it differs: setenv while other threads read the
  // environment can crash them, and libsane is opened again and again.
  const char* cur = std::getenv("SANE_CONFIG_DIR");
  if ((!cur || etc != cur) && setenv("SANE_CONFIG_DIR", etc.c_str(), 1) != 0) {
    err = "cannot set SANE_CONFIG_DIR";
    return false;
  }
  std::string path = dir;
  if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old) {
    std::string o = old;
    if (o == dir || o.rfind(dir + ":", 0) == 0) return true;  // already first
    path += ":" + o;
  }
  if (setenv("LD_LIBRARY_PATH", path.c_str(), 1) != 0) {
    err = "cannot set LD_LIBRARY_PATH";
    return false;
  }
  return true;
}

}  // namespace sanesim
