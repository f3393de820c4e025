/* Tesseract instances shared by the stand-in's readers: idle LSTM engines by
 * language text and alphabet, and the guard that keeps a read on its calling
 * thread. A pool belongs to one engine object and dies with it. */
#ifndef QVX_NNENGINE_TESS_POOL_H
#define QVX_NNENGINE_TESS_POOL_H

#include <tesseract/baseapi.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvx_nnengine {

using TessApi = std::unique_ptr<tesseract::TessBaseAPI>;

class TessPool {
public:
    // An idle instance or a new one (LSTM, choices kept, the alphabet as
    // whitelist when given); null when Tesseract cannot start.
    TessApi Borrow(const std::string &codes, const std::string &alphabet);
    void Return(const std::string &codes, const std::string &alphabet, TessApi api);

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<TessApi>> idle_;
};

/* Tesseract's parallel loops carry their own thread counts; no active
 * levels keeps them on the calling thread whatever the environment says.
 * The setting is this thread's and is given back. */
class OneThread {
public:
    OneThread();
    ~OneThread();
    OneThread(const OneThread &) = delete;
    OneThread &operator=(const OneThread &) = delete;

private:
    int levels_;
};

}  // namespace qvx_nnengine

#endif
