// The regions "DecodeROI" tries for one location, their cut-outs, and the
// placing of decoded results back on the page.
//
//   ClampSymmetric             both sides in by the worse overhang
//   MakeRegionDetail           a candidate from a rectangle and an angle
//   RegionsOfLocation          candidates of a location without detail records
//   RegionsOfDetailedLocation  candidates of a location with detail records
//   PrepareRegionImage         the candidate cut out and turned upright
//   PlaceEntries               the holder's entries placed on the page
#pragma once

#include <vector>

#include "location.h"
#include "process_base.h"

namespace BarcodeRecognizeObject {

void ClampSymmetric(IL_RECT &r, int W, int H);
LocationDetail MakeRegionDetail(const IL_RECT &rect, double angle, int W, int H);
std::vector<LocationDetail> RegionsOfLocation(const BarcodeDetector::IBarcodeLocation &loc, int W, int H);
std::vector<LocationDetail> RegionsOfDetailedLocation(const BarcodeDetector::IBarcodeLocation &loc, int W, int H);
int PrepareRegionImage(DataHandlerProcessedImage &holder, const LocationDetail &region, IL_IMAGE page);
// `decoded` is the image the results were found in (the region or a variant of it).
void PlaceEntries(DataHandlerBarcodeData &data, const LocationDetail &region, IL_IMAGE decoded, int W, int H);

}  // namespace BarcodeRecognizeObject
