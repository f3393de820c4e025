/* The additional words of the command line and the page-name patterns.
 *
 *   g_run                 run settings
 *   prescan_words         the name=value words
 *   batch_pattern_ok, name_matches_pattern   page-name patterns */
#include <ctype.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "worker.h"

// Turns command-line words into settings in the global g_run, and separately judges page-name
// patterns and the names made from them. prescan_words walks argv once from left to right, and the
// first prefix in its chain that fits a word decides what that word does. Each setting is written
// at once, so when two words touch the same field the later one wins. The two pattern functions
// keep no state and are not called from the scan, which checks a batch pattern for length only.
RunSettings g_run;

namespace {

// A word shorter than the prefix fails at its terminator, so after a match an offset such as w + 8
// still lies inside the word.
bool starts(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }
bool value_yes(const char *word) {
    const char *eq = strchr(word, '=');
    return eq && strncmp(eq + 1, "yes", 3) == 0;
}
// Text that is not a number gives 0, as strtol does, so callers cannot tell "zeqContrast=abc" from
// "zeqContrast=0".
long number_after(const char *word) {
    const char *eq = strchr(word, '=');
    return eq ? strtol(eq + 1, nullptr, 10) : 0;
}

}  // namespace

// Each % must lead through optional digits to a d, so "1700000000_%04d.pnm" passes with one
// conversion, while "page.pnm" (none), "%d_%d" (two) and "%s" fail. A pattern that passes takes
// exactly one int from printf.
bool batch_pattern_ok(const char *pattern) {
    int conversions = 0;
    for (const char *p = pattern; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        if (*p == '0') ++p;
        while (isdigit((unsigned char)*p)) ++p;
        // Also catches a % at the very end: p then stands on the terminator, and returning here
        // keeps the loop from stepping past it.
        if (*p != 'd') return false;
        ++conversions;
    }
    return conversions == 1;
}

// Walks both strings together. With "1700000000_%04d.pnm" and "1700000000_0012.pnm", the literal
// part matches byte by byte, the conversion takes 0012, and ".pnm" must then end both.
bool name_matches_pattern(const char *name, const char *pattern) {
    const char *n = name;
    for (const char *p = pattern; *p; ++p) {
        if (*p != '%') {
            // A name that runs out early differs here at its terminator, so n is never read beyond
            // it.
            if (*n++ != *p) return false;
            continue;
        }
        ++p;
        if (*p == '%') {
            if (*n++ != '%') return false;
            continue;
        }
        while (*p && *p != 'd') ++p;
        if (!*p) return false;
        if (*n == '-') ++n;
        if (!isdigit((unsigned char)*n)) return false;
        while (isdigit((unsigned char)*n)) ++n;
    }
    // Refuses leftovers, such as "0012.pnm.tmp" for "%04d.pnm".
    return *n == 0;
}

// Returns at the first over-long batch pattern or folder; settings from earlier words stay in
// g_run and later words are not read.
bool prescan_words(int argc, char **argv) {
    for (int i = 0; i < argc; ++i) {
        const char *w = argv[i];
        if (starts(w, "--batch=")) {
            const char *v = w + 8;
            if (strlen(v) > 127) {
                fprintf(stderr, "pagetaker: batch pattern longer than 127 characters: %s\n", v);
                return false;
            }
            // Undone by a later eject, -L, -n, --calibrate or --help word, which sets no_split
            // again; given before this word, they lose to it.
            g_run.no_split = false;
            snprintf(g_run.batch_word, sizeof g_run.batch_word, "%s", v);
            char copy[128];
            snprintf(copy, sizeof copy, "%s", v);
            // dirname may write into its argument, hence the copy, which holds the 127 characters
            // allowed above plus the terminator. "/tmp/out/p_%04d.pnm" gives "/tmp/out", and a
            // pattern without a slash gives ".".
            snprintf(g_run.filepath, sizeof g_run.filepath, "%s", dirname(copy));
            printf("g_szFilePath: %s\n", g_run.filepath);
        } else if (starts(w, "--feeder-mode=")) {
        } else if (starts(w, "zeqQuality=")) {
            long q = number_after(w);
            // The range is tested on the long before narrowing; 0, 101 or text leaves the earlier
            // quality in place.
            if (q >= 1 && q <= 100) g_run.quality = (int)q;
        } else if (starts(w, "--paper-size=A3")) {
        } else if (starts(w, "--resolution=")) {
            // Sets all three resolutions, so a ZEQExpResolution= word has to come after this one
            // to keep its own value.
            g_run.exp_resolution = g_run.scan_resolution = g_run.header_resolution = (int)number_after(w);
        } else if (starts(w, "ZEQExpResolution=")) {
            g_run.exp_resolution = (int)number_after(w);
        } else if (starts(w, "zeqDeskew=")) {
            g_run.deskew = value_yes(w);
        } else if (starts(w, "zeqBW=")) {
            g_run.bw = value_yes(w);
        } else if (starts(w, "zeqCrop=")) {
            g_run.crop = value_yes(w);
        } else if (starts(w, "zeqAutoRotate=")) {
            g_run.auto_rotate = value_yes(w);
        } else if (starts(w, "zeqPDF=")) {
            g_run.pdf = value_yes(w);
        } else if (starts(w, "zeqOFD=")) {
            g_run.ofd = value_yes(w);
        } else if (starts(w, "borderfill=")) {
            g_run.border_fill = (int)number_after(w);
        } else if (starts(w, "zeqdevice-name=")) {
            snprintf(g_run.device_label, sizeof g_run.device_label, "%s", w + 15);
        } else if (starts(w, "autodensity=")) {
            g_run.auto_density = true;
        } else if (starts(w, "remove-blank-page=")) {
            g_run.remove_blank = starts(w, "remove-blank-page=true");
        } else if (starts(w, "remove-punch-hole=")) {
            g_run.remove_punch = starts(w, "remove-punch-hole=true");
        } else if (starts(w, "multifeed-detect=")) {
            g_run.multifeed = starts(w, "multifeed-detect=true");
        } else if (starts(w, "imagefmt=")) {
            static const char *const fmts[] = {"imagefmt=jpg", "imagefmt=bmp", "imagefmt=tif", "imagefmt=png",
                                               "imagefmt=pdf"};
            // The position in fmts is the stored format number, jpg 0 to pdf 4, so the order
            // matters. An unlisted format keeps the earlier choice.
            for (int f = 0; f < 5; ++f)
                if (starts(w, fmts[f])) { g_run.image_format = f; break; }
        } else if (starts(w, "thumbnail=no")) {
            g_run.thumbnail = false;
        } else if (starts(w, "genOutFiles=no") || starts(w, "recognize-type=")) {
        } else if (strcmp(w, "StandaloneMode=no") == 0) {
            g_run.standalone = false;
        } else if (starts(w, "manual-eject-paper=Backward") || starts(w, "manual-eject-paper=Forward")) {
            g_run.no_split = true;
        } else if (starts(w, "zeqContrast=")) {
            long v = number_after(w);
            if (v >= -100 && v <= 100) g_run.contrast = (int)v;
            fprintf(stderr, "zeq_contrast is:%d\n", g_run.contrast);
        } else if (starts(w, "zeqBrightness=")) {
            long v = number_after(w);
            if (v >= -100 && v <= 100) g_run.brightness = (int)v;
            fprintf(stderr, "zeq_brightness is:%d\n", g_run.brightness);
        } else if (starts(w, "deskewbycontent=true")) {
            g_run.deskew_content = true;
        } else if (starts(w, "image-fit-paper-size=true")) {
            g_run.fit_paper = true;
        } else if (starts(w, "-L") || starts(w, "-n") || starts(w, "--calibrate") || starts(w, "--help")) {
            g_run.no_split = true;
        } else if (starts(w, "filepath=")) {
            if (strlen(w + 9) > 1023) {
                fprintf(stderr, "pagetaker: output folder longer than 1023 characters\n");
                return false;
            }
            snprintf(g_run.filepath, sizeof g_run.filepath, "%s", w + 9);
            printf("g_szFilePath: %s\n", g_run.filepath);
        } else if (starts(w, "autoenhance=")) {
            g_run.auto_enhance = strncmp(w + 12, "true", 4) == 0;
        } else if (starts(w, "remove-background=true")) {
            g_run.remove_background = true;
        } else if (starts(w, "split=")) {
            // Unlike imagefmt=, an unknown value here resets the setting to 0.
            g_run.split = starts(w + 6, "Horizontal") ? 1 : starts(w + 6, "Vertical") ? 2 : 0;
        } else if (starts(w, "reorder-type=")) {
            g_run.reorder = starts(w + 13, "BindingLeft") ? 1 : starts(w + 13, "BindingRight") ? 2 : 0;
        } else if (starts(w, "manual-rotate-front=")) {
            long v = number_after(w);
            if (v >= 0 && v <= 360) g_run.rotate_front = (int)v;
            fprintf(stderr, "zeq_RotateFrontAngle is:%d\n", g_run.rotate_front);
        } else if (starts(w, "manual-rotate-back=")) {
            long v = number_after(w);
            if (v >= 0 && v <= 360) g_run.rotate_back = (int)v;
            fprintf(stderr, "zeq_RotateBackAngle is:%d\n", g_run.rotate_back);
        }
    }
    return true;
}

