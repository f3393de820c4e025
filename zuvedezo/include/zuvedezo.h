/* The image library's C interface: every IL_ function, grouped by area. */
#ifndef ZUVEDEZO_H
#define ZUVEDEZO_H
#include "zuvedezo/il_types.h"
#include "zuvedezo/il_record.h"
#if __has_include("zuvedezo/il_convert.h")
#include "zuvedezo/il_convert.h"
#endif
#if __has_include("zuvedezo/il_file.h")
#include "zuvedezo/il_file.h"
#endif
#if __has_include("zuvedezo/il_register.h")
#include "zuvedezo/il_register.h"
#endif
#if __has_include("zuvedezo/il_process.h")
#include "zuvedezo/il_process.h"
#endif
#if __has_include("zuvedezo/il_tone.h")
#include "zuvedezo/il_tone.h"
#endif
#if __has_include("zuvedezo/il_threshold.h")
#include "zuvedezo/il_threshold.h"
#endif
#if __has_include("zuvedezo/il_analysis.h")
#include "zuvedezo/il_analysis.h"
#endif
#if __has_include("zuvedezo/il_page.h")
#include "zuvedezo/il_page.h"
#endif
#if __has_include("zuvedezo/il_colour.h")
#include "zuvedezo/il_colour.h"
#endif
#if __has_include("zuvedezo/il_geometry.h")
#include "zuvedezo/il_geometry.h"
#endif
#if __has_include("zuvedezo/il_enhance.h")
#include "zuvedezo/il_enhance.h"
#endif
#if __has_include("zuvedezo/il_detect.h")
#include "zuvedezo/il_detect.h"
#endif
#if __has_include("zuvedezo/il_projection.h")
#include "zuvedezo/il_projection.h"
#endif
#if __has_include("zuvedezo/il_measure.h")
#include "zuvedezo/il_measure.h"
#endif
#if __has_include("zuvedezo/il_candidates.h")
#include "zuvedezo/il_candidates.h"
#endif
#if __has_include("zuvedezo/il_orient.h")
#include "zuvedezo/il_orient.h"
#endif
#if __has_include("zuvedezo/il_barcode.h")
#include "zuvedezo/il_barcode.h"
#endif
#if __has_include("zuvedezo/il_template_ocr.h")
#include "zuvedezo/il_template_ocr.h"
#endif
#if __has_include("zuvedezo/il_cust.h")
#include "zuvedezo/il_cust.h"
#endif
#if __has_include("zuvedezo/il_cleanup.h")
#include "zuvedezo/il_cleanup.h"
#endif
#if __has_include("zuvedezo/il_redtype.h")
#include "zuvedezo/il_redtype.h"
#endif
#if __has_include("zuvedezo/il_preprocess.h")
#include "zuvedezo/il_preprocess.h"
#endif
#if __has_include("zuvedezo/il_frame.h")
#include "zuvedezo/il_frame.h"
#endif
#if __has_include("zuvedezo/il_cashfield.h")
#include "zuvedezo/il_cashfield.h"
#endif
#endif
