// Page rendering of the simulated scanner: what the sensor sees of one side
// of a sheet (paper content, skew, backing around the paper) at a resolution.
#ifndef SANESIM_PAGEGEN_H
#define SANESIM_PAGEGEN_H

#include <string>

#include "scenario.h"

namespace sanesim {

struct RenderRequest {
  int dpi = 300;
  double window_w_mm = 216, window_h_mm = 356;  // the scan area
  bool deskew = false;  // device-side deskew: the paper is drawn straight
  bool crop = false;    // device-side crop: no backing margin
};

// Renders into an RGB raster. False with a message when the page would be
// larger than the simulator accepts. `out` and `scratch` (the paper before it
// is placed) keep their allocations from page to page when the caller reuses
// them: fresh page-sized buffers cost more in page faults than the drawing.
bool RenderSide(const Sheet& sheet, const Side& side, const RenderRequest& req, Raster& out, std::string& err);
bool RenderSide(const Sheet& sheet, const Side& side, const RenderRequest& req, Raster& out, Raster& scratch,
                std::string& err);

// Size in pixels of a rendered side, as RenderSide would produce it.
void RenderedSize(const Sheet& sheet, const Side& side, const RenderRequest& req, int& w, int& h);

}  // namespace sanesim

#endif
