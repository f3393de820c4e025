// Step parameters: the detection method, the decoding strategies, the
// symbologies by location type, the region rule and the reader cache.
#pragma once

#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include "process_base.h"

namespace BarcodeRecognizeObject {

class ParamDetectMethod : public virtual IParamBase {
public:
    int ReadFromJson(const Json &value) override;
    int CopyFrom(const IParamBase *other) override;
    int Assign(const std::shared_ptr<IParamBase> &other) override { return CopyFrom(other.get()); }
    std::string GetName() const override { return "DetectMethod"; }
    int Clear() override;

    int32_t Get() const;
    void Set(int32_t method);

private:
    int32_t method_ = 0;
};

class ParamCodecStrategy : public virtual IParamBase {
public:
    int ReadFromJson(const Json &value) override;
    int CopyFrom(const IParamBase *other) override;
    int Assign(const std::shared_ptr<IParamBase> &other) override { return CopyFrom(other.get()); }
    std::string GetName() const override { return "CodecStrategy"; }
    int Clear() override;

    std::set<int> Get() const;
    void Set(const std::set<int> &strategies);

private:
    uint32_t strategies_ = 0;  // bit per strategy
};

class ParamBarcodeTypes : public virtual IParamBase {
public:
    using Groups = std::map<int, std::set<int>>;  // location type -> symbologies

    int ReadFromJson(const Json &value) override;
    int CopyFrom(const IParamBase *other) override;
    int Assign(const std::shared_ptr<IParamBase> &other) override { return CopyFrom(other.get()); }
    std::string GetName() const override { return "BarcodeTypes"; }
    int Clear() override;

    Groups Get() const;
    // Location types outside 0..3 and symbologies outside 0..16 are dropped.
    void Set(const Groups &groups);

private:
    // Symbology bits per location type: copies cost nothing.
    std::array<uint32_t, 4> groups_{};
};

class ParamGetROIRule : public virtual IParamBase {
public:
    int ReadFromJson(const Json &value) override;
    // Copies the union flag and the location types, not the text selector.
    int CopyFrom(const IParamBase *other) override;
    int Assign(const std::shared_ptr<IParamBase> &other) override { return CopyFrom(other.get()); }
    std::string GetName() const override { return "GetROIRule"; }
    int Clear() override;

    bool Union() const;
    // Set once a "MatchLocType" text was read; cleared only by Clear.
    bool TextSelector() const;
    std::set<int> LocTypes() const;

private:
    bool union_ = false;
    bool textSelector_ = false;
    uint32_t locTypes_ = 0;  // bit per location type
};

// The decoding steps' cache of readers, one counted reference per strategy.
class ParamBarcodeReaders : public virtual IParamBase {
public:
    using Reader = ZEQBarcode::ZEQRef<ZEQBarcode::IZEQBarcode_Reader>;

    bool IsConfigurable() const override { return false; }
    int ReadFromJson(const Json &value) override { return REC_BUSY; }
    int CopyFrom(const IParamBase *other) override;
    int Assign(const std::shared_ptr<IParamBase> &other) override { return CopyFrom(other.get()); }
    std::string GetName() const override { return "BarcodeReaders"; }
    // Keeps the readers and resets each to its own strategy.
    int Clear() override;

    Reader Get(int strategy) const;
    void Set(int strategy, Reader reader);
    size_t Count() const;

private:
    std::unordered_map<int, Reader> readers_;
};

}  // namespace BarcodeRecognizeObject
