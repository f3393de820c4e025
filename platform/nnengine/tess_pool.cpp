/* Tesseract instances of the stand-in (see tess_pool.h).
 *
 *   TessPool    idle instances by language and alphabet
 *   OneThread   a read kept on its calling thread
 */
#include "tess_pool.h"

#include <omp.h>

#include <new>

namespace qvx_nnengine {

// Hands out Tesseract engines and takes them back, so a matching idle engine spares a new Init.
// The caller owns the engine between Borrow and Return and must give back the same two strings,
// because the whitelist is set only at creation.
TessApi TessPool::Borrow(const std::string &codes, const std::string &alphabet) {
    const std::string key = codes + "|" + alphabet;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = idle_.find(key);
        if (it != idle_.end() && !it->second.empty()) {
            TessApi api = std::move(it->second.back());
            it->second.pop_back();
            return api;
        }
    }
    // Created outside the lock, so a slow Init does not hold up other threads.
    TessApi api(new (std::nothrow) tesseract::TessBaseAPI);
    if (!api || api->Init(nullptr, codes.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
    api->SetVariable("debug_file", "/dev/null");
    api->SetVariable("lstm_choice_mode", "2");
    if (!alphabet.empty()) api->SetVariable("tessedit_char_whitelist", alphabet.c_str());
    return api;
}

void TessPool::Return(const std::string &codes, const std::string &alphabet, TessApi api) {
    // Drops the last read's image and results before the engine is shared again; api must not be
    // null.
    api->Clear();
    std::lock_guard<std::mutex> lock(mutex_);
    idle_[codes + "|" + alphabet].push_back(std::move(api));
}

OneThread::OneThread() : levels_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
OneThread::~OneThread() { omp_set_max_active_levels(levels_); }

}  // namespace qvx_nnengine
