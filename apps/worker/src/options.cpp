/* Device options of the scanner process: long options made from the device's
 * option descriptors, value parsing with units and arrays, setting, listing.
 *
 *   build_device_options   long-option table of the settable options
 *   apply_device_option    one command-line value: parse and set
 *   set_option             set with the status reactions of a failed setting
 *   list_options           -h / -A listing */
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <string>

#include <sane/saneopts.h>

#include "scanner.h"
#include "worker.h"

namespace {

// Only numeric options count as arrays, and only when they hold more than one word: an INT of size
// 4 is a scalar, one of size 16 has four elements. A string's size is a byte length, so it is left
// out by type.
bool is_array(const SANE_Option_Descriptor *o) {
    return (o->type == SANE_TYPE_INT || o->type == SANE_TYPE_FIXED) && o->size > (SANE_Int)sizeof(SANE_Word);
}

// `fmt` must take exactly three strings in this order: program, option name, rest of the text.
// Callers go straight on after a failed check without returning, so this must end the process;
// otherwise parse_scalar would go on with a value it never read.
[[noreturn]] void bad(const char *fmt, const char *name, const char *rest) {
    fprintf(stderr, fmt, g_scan.prog, name, rest);
    pt_exit(1);
}

/* One number with an optional unit suffix fitting `unit`; returns the end or null. */
const char *parse_scalar(const SANE_Option_Descriptor *o, const char *name, const char *str, SANE_Word *out) {
    char *end;
    // strtod leaves `end` at the first character it can't use, so unit and separator are read from
    // there. With no digits `end` stays at `str`, which is how empty text is rejected as well.
    double v = strtod(str, &end);
    if (end == str) bad("%s: option --%s: bad option value (rest of option: %s)\n", name, str);
    const char *u = end;
    // Suffixes are accepted only for the option's own unit and are converted to it: for a
    // millimetre option "2cm" becomes 20 and "1in" becomes 25.4; for a bit option "2B" becomes 16.
    // A number without suffix is taken as already being in that unit.
    switch (o->unit) {
    case SANE_UNIT_MM:
        if (strncmp(u, "mm", 2) == 0) u += 2;
        else if (strncmp(u, "cm", 2) == 0) { v *= 10; u += 2; }
        else if (strncmp(u, "in", 2) == 0) { v *= 25.4; u += 2; }
        else if (*u == '"') { v *= 25.4; u += 1; }
        break;
    case SANE_UNIT_BIT:
        if (*u == 'b') u += 1;
        else if (*u == 'B') { v *= 8; u += 1; }
        break;
    case SANE_UNIT_DPI:
        if (strncmp(u, "dpi", 3) == 0) u += 3;
        break;
    case SANE_UNIT_PERCENT:
        if (*u == '%') u += 1;
        break;
    case SANE_UNIT_MICROSECOND:
        if (strncmp(u, "us", 2) == 0) u += 2;
        break;
    default:
        break;
    }
    // Letters, quotes and percent signs still standing here are a unit that doesn't fit the
    // option, such as "300dpi" on a millimetre option. Other stray characters pass through and are
    // refused by parse_vector as a separator. FIXED values are then scaled by 65536, while INT
    // values are rounded to the nearest whole number.
    if (*u && *u != ',' && *u != '-' && *u != '[')
        if (isalpha((unsigned char)*u) || *u == '"' || *u == '%')
            bad("%s: option --%s: illegal unit (rest of option: %s)\n", name, end);
    *out = o->type == SANE_TYPE_FIXED ? SANE_FIX(v) : (SANE_Word)lround(v);
    return u;
}

/* "[i]v,v-[j]v,..." into `vec` (the option's current values stay elsewhere). */
void parse_vector(const SANE_Option_Descriptor *o, const char *name, const char *str, std::vector<SANE_Word> &vec) {
    // The caller sizes `vec` to the option's element count; it is never grown here, and elements
    // the text doesn't name keep what the caller put in them. A scalar is simply a vector of one,
    // so its only valid index is 0.
    long n = (long)vec.size();
    // Starting at -1 makes the first value without brackets land on element 0. After a bracket the
    // count goes on from there: "[3]7,8" sets elements 3 and 4.
    long index = -1, prev_index = 0;
    SANE_Word prev_value = 0;
    bool interpolate = false;
    const char *s = str;
    do {
        if (*s == '[') {
            char *end;
            index = strtol(s + 1, &end, 10);
            if (end == s + 1 || *end != ']') bad("%s: option --%s: closing bracket missing (rest of option: %s)\n", name, s);
            s = end + 1;
        } else {
            ++index;
        }
        // This check must come before the write into `vec`, since the index can come straight from
        // the command line.
        if (index < 0 || index >= n) {
            fprintf(stderr, "%s: option --%s: index %d out of range [0..%ld]\n", g_scan.prog, name, (int)index, n - 1);
            pt_exit(1);
        }
        SANE_Word value;
        s = parse_scalar(o, name, s, &value);
        if (*s && *s != ',' && *s != '-') bad("%s: option --%s: illegal separator (rest of option: %s)\n", name, s);
        vec[(size_t)index] = value;
        // A '-' after the previous value asks for the gap to be filled in a straight line.
        // "[0]10-[4]30" gives a step of 5, so elements 1 to 3 become 15, 20 and 25. Neighbouring
        // or descending indexes leave no gap, and nothing is filled.
        if (interpolate && index > prev_index + 1) {
            double step = (double)(value - prev_value) / (double)(index - prev_index);
            for (long j = prev_index + 1; j < index; ++j)
                vec[(size_t)j] = prev_value + (SANE_Word)lround(step * (double)(j - prev_index));
        }
        // The separator just read decides how the next value is joined, so it is remembered
        // together with this index and value before being stepped over. A trailing separator ends
        // the loop without a further value.
        interpolate = *s == '-';
        prev_index = index;
        prev_value = value;
        if (*s) ++s;
    } while (*s);
}

// Used for the listing only. "pel" is shown but is not accepted as a suffix on input, because
// parse_scalar has no case for pixels.
const char *unit_text(SANE_Unit u) {
    switch (u) {
    case SANE_UNIT_PIXEL: return "pel";
    case SANE_UNIT_BIT: return "bit";
    case SANE_UNIT_MM: return "mm";
    case SANE_UNIT_DPI: return "dpi";
    case SANE_UNIT_PERCENT: return "%";
    case SANE_UNIT_MICROSECOND: return "us";
    default: return "";
    }
}

// FIXED words hold the number times 65536 and must be unscaled to be readable: 98304 prints as
// 1.5.
std::string word_text(const SANE_Option_Descriptor *o, SANE_Word w) {
    char buf[64];
    if (o->type == SANE_TYPE_FIXED) snprintf(buf, sizeof buf, "%g", SANE_UNFIX(w));
    else snprintf(buf, sizeof buf, "%d", w);
    return buf;
}

// Gives an empty string when there is nothing to show: the option can't be read by software, is a
// button or group, or the read failed. list_options then leaves the brackets out, except for
// strings.
std::string current_value(SANE_Handle h, const DeviceOptions &d, int i, const SANE_Option_Descriptor *o) {
    if (!(o->cap & SANE_CAP_SOFT_DETECT) || o->type == SANE_TYPE_BUTTON || o->type == SANE_TYPE_GROUP) return "";
    // The extra zero byte keeps a string terminated even if the backend fills the whole buffer,
    // and at least one byte is allocated when the size is 0.
    std::vector<char> buf((size_t)(o->size > 0 ? o->size : 1) + 1, 0);
    if (sane_control_option(h, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD) return "";
    if (o->type == SANE_TYPE_STRING) return buf.data();
    SANE_Word *w = reinterpret_cast<SANE_Word *>(buf.data());
    if (o->type == SANE_TYPE_BOOL) return *w ? "yes" : "no";
    // The bottom-right corner is offered to the user as a width or height, so the top-left value
    // is subtracted: corners at 10 and 110 show as 100. Index 0 is the option count, so a value
    // above 0 means the matching top-left option was found.
    if ((i == d.br_x && d.tl_x > 0) || (i == d.br_y && d.tl_y > 0)) {
        SANE_Word tl = 0;
        sane_control_option(h, i == d.br_x ? d.tl_x : d.tl_y, SANE_ACTION_GET_VALUE, &tl, nullptr);
        return word_text(o, *w - tl);
    }
    std::string out;
    size_t n = (size_t)o->size / sizeof(SANE_Word);
    for (size_t k = 0; k < n; ++k) {
        if (k) out += ", ";
        out += word_text(o, w[k]);
    }
    return out;
}

// Runs of spaces and newlines both act as plain word breaks, so line breaks in the backend's text
// are not kept. A null text prints an indented empty line.
void print_wrapped(const char *text) {
    int column = 8;
    fputs("        ", stdout);
    const char *p = text ? text : "";
    while (*p) {
        while (*p == ' ') ++p;
        const char *e = p;
        while (*e && *e != ' ' && *e != '\n') ++e;
        int len = (int)(e - p);
        if (len == 0) {
            if (*e == '\n') ++p;
            continue;
        }
        // A line holds at most 78 columns: at column 70 a word of 7 letters still fits, one of 8
        // moves to the next line. The first word of a line is printed however long it is, which
        // guarantees progress.
        if (column > 8 && column + 1 + len >= 79) {
            fputs("\n        ", stdout);
            column = 8;
        }
        if (column > 8) {
            fputc(' ', stdout);
            ++column;
        }
        fwrite(p, 1, (size_t)len, stdout);
        column += len;
        p = e;
    }
    fputc('\n', stdout);
}

}  // namespace

bool build_device_options(SANE_Handle h, DeviceOptions &d, const option *fixed, int nfixed) {
    d = DeviceOptions{};
    // In SANE option 0 holds the number of options including itself, which is why the loops over
    // the options start at 1.
    const SANE_Option_Descriptor *o0 = sane_get_option_descriptor(h, 0);
    if (!o0) {
        fprintf(stderr, "%s: unable to get option count descriptor\n", g_scan.prog);
        return false;
    }
    SANE_Int count = 0;
    if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) {
        fprintf(stderr, "%s: unable to determine option count\n", g_scan.prog);
        return false;
    }
    d.count = count;
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *o = sane_get_option_descriptor(h, i);
        if (!o || !o->name) continue;
        // The geometry and resolution indexes are noted before the capability checks below, so
        // they are known even for options that don't get into the table. The width and height
        // renaming further down relies on br_x and br_y being set in this same pass.
        if (strcmp(o->name, SANE_NAME_SCAN_TL_X) == 0) d.tl_x = i;
        else if (strcmp(o->name, SANE_NAME_SCAN_TL_Y) == 0) d.tl_y = i;
        else if (strcmp(o->name, SANE_NAME_SCAN_BR_X) == 0) d.br_x = i;
        else if (strcmp(o->name, SANE_NAME_SCAN_BR_Y) == 0) d.br_y = i;
        else if (strcmp(o->name, SANE_NAME_SCAN_RESOLUTION) == 0) d.resolution = i;
        if (o->type == SANE_TYPE_GROUP || !(o->cap & SANE_CAP_SOFT_SELECT) || !*o->name) continue;
        // SANE doesn't allow an option to be settable both by software and by hardware, nor
        // settable by software without being readable. Such options are reported and left out
        // while the rest of the table is still built.
        if ((o->cap & SANE_CAP_SOFT_SELECT) && (o->cap & SANE_CAP_HARD_SELECT)) {
            fprintf(stderr, "%s: invalid option caps, SS+HS\n", g_scan.prog);
            continue;
        }
        if (!(o->cap & SANE_CAP_SOFT_DETECT)) {
            fprintf(stderr, "%s: invalid option caps, SS!SD\n", g_scan.prog);
            continue;
        }
        const char *name = o->name;
        if (i == d.br_x) name = "width";
        else if (i == d.br_y) name = "height";
        // The terminating zero is copied too, because getopt needs a C string. `names`, `index`
        // and `opts` grow together, so one entry number selects the same option in all three.
        d.names.emplace_back(name, name + strlen(name) + 1);
        int has_arg = o->type == SANE_TYPE_BOOL ? optional_argument
                      : o->type == SANE_TYPE_BUTTON ? no_argument : required_argument;
        d.index.push_back(i);
        d.opts.push_back(option{nullptr, has_arg, nullptr, 0});
    }
    // The name pointers are taken only now, when `names` has stopped growing. Entry 3 gets the
    // value 1003, beyond the range of single-character options; the entry number without the 1000
    // is what apply_device_option looks up.
    for (size_t k = 0; k < d.opts.size(); ++k) {
        d.opts[k].name = d.names[k].data();
        d.opts[k].val = 1000 + (int)k;  // entry numbers are told apart from letters
    }
    for (int k = 0; k < nfixed; ++k) d.opts.push_back(fixed[k]);
    // getopt_long finds the end of the table by this all-zero entry, so it has to stay last, after
    // the fixed options.
    d.opts.push_back(option{nullptr, 0, nullptr, 0});
    return true;
}

// Failures are reported but not returned, and the process goes on. `value` must have the size and
// type the descriptor asks for and may be changed by the backend.
void set_option(SANE_Handle h, int opt, void *value) {
    const SANE_Option_Descriptor *o = sane_get_option_descriptor(h, opt);
    if (!o) return;
    if (!SANE_OPTION_IS_ACTIVE(o->cap)) {
        if (g_scan.verbose > 0)
            fprintf(stderr, "%s: ignored request to set inactive option %s\n", g_scan.prog, o->name);
        else
            fprintf(stderr, "%s: attempted to set inactive option %s\n", g_scan.prog, o->name);
        return;
    }
    // The requested number is saved before the call because the backend may overwrite the buffer
    // with the rounded one, and the message below needs both.
    SANE_Word orig = 0;
    if (o->size >= (SANE_Int)sizeof(SANE_Word) && (o->type == SANE_TYPE_INT || o->type == SANE_TYPE_FIXED))
        orig = *static_cast<SANE_Word *>(value);
    SANE_Int info = 0;
    SANE_Status st = sane_control_option(h, opt, SANE_ACTION_SET_VALUE, value, &info);
    if (st != SANE_STATUS_GOOD) {
        fprintf(stderr, "%s: setting of option --%s failed (%s)\n", g_scan.prog, o->name, sane_strstatus(st));
        syslog(LOG_ERR, "%s: setting of option --%s failed (%s)\n", g_scan.prog, o->name, sane_strstatus(st));
        // These three conditions also go out as a status message and a status line, and
        // "#EXIT#ERR" is what pageReceiver in the page child takes as an end with error. Other
        // failures are only logged.
        if (st == SANE_STATUS_NO_DOCS) {
            sendStatusMessage("error: 5");
            send_page_message("#EXIT#ERR");
            fputs("status:1\n", stderr);
        } else if (st == SANE_STATUS_JAMMED) {
            sendStatusMessage("error: -98");
            send_page_message("#EXIT#ERR");
            fputs("status:3\n", stderr);
        } else if (st == SANE_STATUS_COVER_OPEN) {
            sendStatusMessage("error: -82");
            send_page_message("#EXIT#ERR");
            fputs("status:5\n", stderr);
        }
        return;
    }
    if ((info & SANE_INFO_INEXACT) && o->size == (SANE_Int)sizeof(SANE_Word)) {
        // Not every backend writes the value it took back into the buffer.
        SANE_Word now = *static_cast<SANE_Word *>(value);
        sane_control_option(h, opt, SANE_ACTION_GET_VALUE, &now, nullptr);
        if (o->type == SANE_TYPE_INT)
            fprintf(stderr, "%s: rounded value of %s from %d to %d\n", g_scan.prog, o->name, orig, now);
        else if (o->type == SANE_TYPE_FIXED)
            fprintf(stderr, "%s: rounded value of %s from %g to %g\n", g_scan.prog, o->name, SANE_UNFIX(orig),
                    SANE_UNFIX(now));
    }
    // Descriptors are fetched fresh at every use, so a reload needs nothing here.
}

// On failure `*out` is left as it was, so the caller must give it a value beforehand. INT options
// are returned as plain numbers, FIXED ones unscaled.
void fetch_fixed(SANE_Handle h, int opt, double *out) {
    SANE_Word w = 0;
    const SANE_Option_Descriptor *o = sane_get_option_descriptor(h, opt);
    if (!o || sane_control_option(h, opt, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD) return;
    *out = o->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : (double)w;
}

void apply_device_option(SANE_Handle h, const DeviceOptions &d, int entry, const char *value, double *size_out) {
    int opt = d.index[(size_t)entry];
    const char *name = d.names[(size_t)entry].data();
    const SANE_Option_Descriptor *o = sane_get_option_descriptor(h, opt);
    if (!o) return;
    // Four letters are compared, ignoring case, so longer words starting with "auto" match too.
    // For an option without automatic mode the text falls through to normal parsing.
    if (value && strncasecmp(value, "auto", 4) == 0 && (o->cap & SANE_CAP_AUTOMATIC)) {
        SANE_Status st = sane_control_option(h, opt, SANE_ACTION_SET_AUTO, nullptr, nullptr);
        if (st != SANE_STATUS_GOOD) {
            fprintf(stderr, "%s: failed to set option --%s to automatic (%s)\n", g_scan.prog, name,
                    sane_strstatus(st));
            pt_exit(1);
        }
        return;
    }
    switch (o->type) {
    case SANE_TYPE_BOOL: {
        SANE_Word b = SANE_TRUE;
        // A bare switch means yes. The comparison covers the length of the given text, so "y",
        // "YE" and "yes" are all yes and "n" is no, while "yess" matches neither.
        if (value && *value) {
            size_t n = strlen(value);
            if (strncasecmp(value, "yes", n) == 0) b = SANE_TRUE;
            else if (strncasecmp(value, "no", n) == 0) b = SANE_FALSE;
            else {
                fprintf(stderr, "%s: option --%s: bad option value `%s'\n", g_scan.prog, name, value);
                pt_exit(1);
            }
        }
        set_option(h, opt, &b);
        break;
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        size_t n = (size_t)o->size / sizeof(SANE_Word);
        std::vector<SANE_Word> vec(n ? n : 1, 0);
        // The present array is read first so that text such as "[2]7" changes one element and
        // writes the others back unchanged. A scalar needs no read, since parse_vector either
        // stores element 0 or ends the process.
        if (n > 1) sane_control_option(h, opt, SANE_ACTION_GET_VALUE, vec.data(), nullptr);
        parse_vector(o, name, value ? value : "", vec);
        // Here the number is a width or height, not a corner position, so with `size_out` given it
        // is handed back and the device is left untouched. The corner depends on the top-left
        // value as well.
        if (size_out && (opt == d.br_x || opt == d.br_y)) {
            *size_out = o->type == SANE_TYPE_FIXED ? SANE_UNFIX(vec[0]) : vec[0];
            return;
        }
        set_option(h, opt, vec.data());
        break;
    }
    case SANE_TYPE_STRING: {
        // The buffer has the full size the option declares, since the backend may use all of it.
        // Longer text is cut to size minus one characters plus the terminator.
        std::vector<char> s((size_t)(o->size > 0 ? o->size : 1), 0);
        snprintf(s.data(), s.size(), "%s", value ? value : "");
        set_option(h, opt, s.data());
        break;
    }
    case SANE_TYPE_BUTTON:
        set_option(h, opt, nullptr);
        break;
    default:
        fprintf(stderr, "%s: duh, got unknown option type %d\n", g_scan.prog, o->type);
        break;
    }
}

void list_options(SANE_Handle h, const DeviceOptions &d, bool all) {
    SANE_Int count = 0;
    // If the count can't be read it stays 0 and nothing is listed.
    sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr);
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *o = sane_get_option_descriptor(h, i);
        if (!o) continue;
        if (o->type == SANE_TYPE_GROUP) {
            printf("  %s:\n", o->title ? o->title : "");
            continue;
        }
        // Without `all` only options that software can set are shown. Group titles are printed
        // before this test, so they appear in either case.
        if (!all && !(o->cap & SANE_CAP_SOFT_SELECT)) continue;
        std::string line = "    ";
        const char *name = o->name ? o->name : "";
        if (i == d.tl_x) line += "-l ";
        else if (i == d.tl_y) line += "-t ";
        else if (i == d.br_x) { line += "-x "; name = "width"; }
        else if (i == d.br_y) { line += "-y "; name = "height"; }
        line += strlen(name) == 1 ? "-" : "--";
        line += name;
        bool autov = o->cap & SANE_CAP_AUTOMATIC;
        if (o->type == SANE_TYPE_BOOL) {
            line += std::string("[=(") + (autov ? "auto|" : "") + "yes|no)]";
        } else if (o->type != SANE_TYPE_BUTTON) {
            line += " ";
            if (autov) line += "auto|";
            switch (o->constraint_type) {
            case SANE_CONSTRAINT_RANGE: {
                const SANE_Range *r = o->constraint.range;
                line += word_text(o, r->min) + ".." + word_text(o, r->max);
                line += unit_text(o->unit);
                if (r->quant) {
                    char buf[64];
                    if (o->type == SANE_TYPE_FIXED) snprintf(buf, sizeof buf, " (in steps of %g)", SANE_UNFIX(r->quant));
                    else snprintf(buf, sizeof buf, " (in steps of %d)", r->quant);
                    line += buf;
                }
                break;
            }
            case SANE_CONSTRAINT_WORD_LIST: {
                const SANE_Word *w = o->constraint.word_list;
                // Element 0 of a SANE word list is its length, so the values run from 1 up to and
                // including w[0]. String lists end with a null pointer instead.
                for (int k = 1; k <= w[0]; ++k) {
                    if (k > 1) line += "|";
                    line += word_text(o, w[k]);
                }
                line += unit_text(o->unit);
                break;
            }
            case SANE_CONSTRAINT_STRING_LIST:
                for (int k = 0; o->constraint.string_list[k]; ++k) {
                    if (k) line += "|";
                    line += o->constraint.string_list[k];
                }
                break;
            default:
                line += o->type == SANE_TYPE_INT ? "<int>" : o->type == SANE_TYPE_FIXED ? "<float>" : "<string>";
                if (is_array(o)) line += ",...";
                line += unit_text(o->unit);
                break;
            }
        }
        if (SANE_OPTION_IS_ACTIVE(o->cap)) {
            // An empty string option is still shown as "[]", which tells it apart from an option
            // whose value is not available. Inactive options are not queried at all.
            std::string v = current_value(h, d, i, o);
            if (!v.empty() || o->type == SANE_TYPE_STRING) line += " [" + v + "]";
        }
        if (!SANE_OPTION_IS_ACTIVE(o->cap)) line += " [inactive]";
        if (o->cap & SANE_CAP_HARD_SELECT) line += " [hardware]";
        if (!(o->cap & SANE_CAP_SOFT_SELECT) && (o->cap & SANE_CAP_SOFT_DETECT)) line += " [read-only]";
        puts(line.c_str());
        print_wrapped(o->desc);
    }
}
