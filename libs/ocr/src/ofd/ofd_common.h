/* The OFD group's view of libOFDPress: typed entry points and owners that
 * give every object back to its release function. */
#ifndef OCR_OFD_COMMON_H
#define OCR_OFD_COMMON_H

#include <string>
#include <vector>

#include "ocr_internal.h"
#include "ofdpress/ZEQOFD.h"

namespace zeqocr {

template <class Fn>
Fn OfdFn(OfdEntry e) {
    return reinterpret_cast<Fn>(OfdEntryPoint(e));
}

/* A builder made by libOFDPress, released when the owner ends. */
class OfdBuilder {
public:
    OfdBuilder();
    ~OfdBuilder();
    OfdBuilder(const OfdBuilder &) = delete;
    OfdBuilder &operator=(const OfdBuilder &) = delete;
    ZEQOFD_IOFDPress *get() const { return press_; }
    ZEQOFD_IOFDPress *operator->() const { return press_; }
    /* Releases now; false when libOFDPress refused. */
    bool Release();

private:
    ZEQOFD_IOFDPress *press_ = nullptr;
};

/* A folder under /tmp made for one call and removed with what it holds. */
class CallFolder {
public:
    explicit CallFolder(const char *pattern) : pattern_(pattern) {}
    ~CallFolder();
    CallFolder(const CallFolder &) = delete;
    CallFolder &operator=(const CallFolder &) = delete;
    /* Made at the first use; empty when it cannot be made. */
    const std::string &Path();

private:
    std::string pattern_, path_;
};

/* The text objects libOFDPress makes of a recognised page (boxes laid out at
 * the given resolution); false when the library lacks the entry points. The
 * caller hands each object on or gives it to ReleaseUnit. */
bool ConvertPage(const ZEQOCR_PAGE &page, int xdpi, int ydpi, std::vector<ZEQOFD_ITextObject *> &out);
void ReleaseUnit(ZEQOFD_IGraphicUnitBase *unit);

/* One name of a package resource as a plain file name: no separator, no "..",
 * no control character. */
bool IsPlainResourceName(const std::string &name);

}  // namespace zeqocr

#endif
