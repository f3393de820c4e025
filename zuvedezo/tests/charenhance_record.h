// The character-enhancement record as the scan SDK fills it, for the tests
// and the benchmark.
#pragma once
#include "zuvedezo.h"

inline IL_CHARENHANCE_PARAM SdkCharEnhanceRecord() {
    IL_CHARENHANCE_PARAM p{};
    p.nSize = 84;
    p.nGrayMode = 0;
    p.fWhiteTolerance = 0.2f;
    p.fTopBand = 0.3f;
    p.fTopStart = 0.01f;
    p.nTopFloor = 25;
    p.bSmoothHistogram = 1;
    p.nSmoothFrom = 1;
    p.nSmoothTo = 254;
    p.bDarkShareRule = 1;
    p.nDarkLevel = 128;
    p.nFallbackThreshold = 112;
    p.fPeakShare = 0.01f;
    p.fDarkShare = 0.015f;
    p.bValleyRule = 1;
    p.nSearchSplit = 128;
    p.fSecondPeakShare = 0.01f;
    p.nDownStep = 16;
    p.nUpStep = 16;
    p.nMaxGap = 16;
    p.fValleyShare = 0.0001f;
    p.bClampThreshold = 1;
    p.nClampMax = 245;
    p.nClampMin = 10;
    return p;
}
