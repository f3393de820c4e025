// The barcode recognizer: configured with a BarcodeRecognizeConfig text that
// it parses into a step tree, runs the tree on one image, keeps the holders
// of the last run and converts them into the image library's result records.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "process_base.h"
#include "zuvedezo/il_barcode.h"

namespace BarcodeRecognizeObject {

class BarcodeRecognizer {
public:
    // What GetResult copies into each result.
    class GetResultSetting {
    public:
        virtual ~GetResultSetting() = default;
        // Reads the document's "GetResultSetting" value.
        virtual int Load(const Json &value);
        virtual int SetDefaults();

        bool text = true;
        bool raw = false;
        bool discardLocation = false;
    };

    BarcodeRecognizer() = default;
    BarcodeRecognizer(const BarcodeRecognizer &) = delete;
    BarcodeRecognizer &operator=(const BarcodeRecognizer &) = delete;
    virtual ~BarcodeRecognizer();

    // A text equal to the stored one is not parsed again.
    virtual int LoadConfiguration(const std::string &text);
    // Runs the tree on *image (borrowed); the status the tree left.
    virtual int Recognize(IL_IMAGE *image);
    virtual bool IsBusy() const { return busy_.load(std::memory_order_acquire); }
    virtual bool HasResult() const { return hasResult_.load(std::memory_order_acquire); }
    virtual size_t GetResultCount() const;
    virtual int GetResult(IL_BARCODE_RESULT **out);
    virtual int GetLocations(int locType, IL_BARCODE_LOCATION_LIST **out);
    virtual int ClearResult();
    virtual int ParseConfiguration();

protected:
    // Builds the steps of one list under `parent`, recursing into "SubProcess".
    int EditProcessList(const Json &list, const std::shared_ptr<IProcessBase> &parent, int depth);

    std::atomic<bool> busy_{false};
    std::mutex mutex_;
    std::atomic<bool> hasResult_{false};
    std::string config_;
    std::shared_ptr<IProcessBase> root_;
    std::shared_ptr<IDataHandlerBase> rootHolder_;
    GetResultSetting settings_;
};

// "SubProcess" lists nested more than this many levels are refused (-32765).
constexpr int kMaxStepDepth = 32;

}  // namespace BarcodeRecognizeObject
