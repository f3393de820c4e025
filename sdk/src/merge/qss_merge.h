/* Page merging internals: the merge steps the batch, the page pipeline and the
 * recognition thread call directly, and the child-process runner of pdfpack.
 * Nothing here is exported. */
#ifndef QSS_MERGE_H
#define QSS_MERGE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "QVX_SCANSDK.h"

/* Multi-image conversion of the OCR library binding; absent while that
 * binding is not linked in (the document formats then fail). */
extern "C" int zeq_ocr_ex(char *fileList, char *outPath, char *langList, unsigned format) __attribute__((weak));

/* QSS_MergeImgEx of this thread's device without its guard; with
 * `one_document` "multi-pdf" and "multi-ofd" make one document of the list. */
int qss_merge_pages(const char *fileList, char *outFile, int format, const char *langList, CB_INFO *cbTemplate,
                    int flag, bool one_document);
/* Pages of the list (name, angle pairs) into <save folder>/<outFile>.pdf. */
int merge_jpeg2pdf(const char *list, const char *outFile, int flag, CB_INFO *tmpl);
/* Pages into a document of the OCR library; mode 0 text, 3 searchable PDF,
 * 12 text saved as .doc, 16 OFD, 17 searchable OFD. */
int merge_ocr_document(const char *list, const char *outFile, const char *langList, int mode, int flag,
                       CB_INFO *tmpl);
/* Pages converted to <save folder>/<outFile>.<ext>; TIFF pages are appended. */
int convert_pnm2otherformat(const char *list, const char *outFile, int format, int flag, CB_INFO *tmpl);
int rotate_page_copy(const char *in, const char *out, int angle);
int convert_page_file(const char *in, const char *out, int angle, int format);
void make_output_name(const char *name, char result[1024], int format);
/* The quality a JPEG file was written at (its luminance table's best fit,
 * 1..100), or -1 when it holds no table. */
int jpeg_file_quality(const std::string &path);
/* `name`, or its first free numbered form, such that the document of
 * `format` under that name is not yet in the save folder. */
std::string free_document_name(const char *name, int format);

/* Builds a multi-page TIFF in linear time: the file stays open and each
 * one-page TIFF file given is added as the next page (tiff_append.cpp). */
class TiffAppender {
public:
    TiffAppender() = default;
    TiffAppender(const TiffAppender &) = delete;
    TiffAppender &operator=(const TiffAppender &) = delete;
    ~TiffAppender();
    /* An existing file: empty, or a TIFF whose pages stay first. */
    bool open(const std::string &path);
    bool append(const std::string &page_path);
    bool close();

private:
    bool fail();
    int fd_ = -1;
    bool le_ = true;
    uint64_t size_ = 0;
    uint64_t link_ = 0; /* position of the last directory's next pointer */
};

/* How a child program ended. */
struct ChildOutcome {
    enum Kind { NotStarted, Exited, Signalled, TimedOut } kind = NotStarted;
    int code = 0;   /* exit code, signal number, or errno when not started */
};

/* Runs `program` with `args` (argv[1..]) directly, without a shell, with
 * LD_LIBRARY_PATH set to `libdir` and the rest of the environment kept. Waits
 * at most `limit_ms`; then the child and everything it started are killed.
 * The outcome is read even when the caller ignores SIGCHLD. */
ChildOutcome run_program(const std::string &program, const std::vector<std::string> &args,
                         const std::string &libdir, long limit_ms);

#endif
