// Step parameters: reading each from its member of a step's "Parameter"
// object, copying between parameters of one class, clearing.
//
//   ParamDetectMethod, ParamCodecStrategy, ParamBarcodeTypes,
//   ParamGetROIRule, ParamBarcodeReaders
#include "params.h"

#include "tables.h"
#include "symbread/symbol_text.h"

namespace BarcodeRecognizeObject {

namespace {

// Null, [] and {} are rejected before the value is touched.
bool IsEmptyValue(const Json &v) { return v.is_null() || ((v.is_array() || v.is_object()) && v.empty()); }

// Unfolds a mask into its bit numbers, ascending: 5 (binary 101) gives {0, 2}. The unsigned 1u
// keeps the shift to bit 31 well defined.
std::set<int> BitsToSet(uint32_t bits) {
    std::set<int> out;
    for (int i = 0; i < 32; ++i)
        if (bits & (1u << i)) out.insert(i);
    return out;
}

// Values outside 0 to limit - 1 are dropped silently: {0, 2, 40} with limit 8 gives 5. The limit
// must not exceed 32, the width of the mask.
uint32_t SetToBits(const std::set<int> &values, int limit) {
    uint32_t bits = 0;
    for (int v : values)
        if (v >= 0 && v < limit) bits |= 1u << v;
    return bits;
}

// A null pointer and an object of another class both give null, so each CopyFrom answers both with
// REC_PARAM.
template <class P> const P *SameClass(const IParamBase *other) { return dynamic_cast<const P *>(other); }

}  // namespace

// ---- DetectMethod ----

int ParamDetectMethod::ReadFromJson(const Json &value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!value.is_string()) return REC_PARAM;
    method_ = DetectMethodByName(value.get_ref<const std::string &>());
    // A negative index is the lookup's answer for a name it does not know.
    return method_ < 0 ? REC_PARAM : REC_OK;
}

int ParamDetectMethod::CopyFrom(const IParamBase *other) {
    const auto *o = SameClass<ParamDetectMethod>(other);
    if (!o) return REC_PARAM;
    if (o == this) return REC_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    method_ = o->method_;
    return REC_OK;
}

int ParamDetectMethod::Clear() {
    method_ = 0;
    return REC_OK;
}

int32_t ParamDetectMethod::Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return method_;
}

void ParamDetectMethod::Set(int32_t method) {
    std::lock_guard<std::mutex> lock(mutex_);
    method_ = method;
}

// ---- CodecStrategy ----

int ParamCodecStrategy::ReadFromJson(const Json &value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested before the reset below: null, [] and {} leave the earlier strategies in place, while
    // any other value replaces them or fails with them cleared.
    if (IsEmptyValue(value)) return REC_PARAM;
    strategies_ = 0;
    if (!value.is_array()) return REC_PARAM;
    // A set, so a reader named twice counts once.
    std::set<std::string> names;
    for (const auto &e : value) {
        // A non-string element raises the JSON library's type error.
        const auto &s = e.get_ref<const std::string &>();
        if (!s.empty()) names.insert(s);
    }
    if (names.empty()) return REC_PARAM;
    // The first strategy (ascending) whose whole reader set is among the
    // remaining names is taken; the walk restarts after every match, so
    // "Zbar" and "Zxing" become 1 and 2, never 4.
    while (!names.empty()) {
        int found = -1;
        // Lower strategy numbers win. Each strategy's reader list must be non-empty: an empty one
        // would match at once, erase no name, and the outer loop would never end.
        for (int s = 0; s < kStrategyCount && found < 0; ++s) {
            const auto &readers = StrategyReaders(s);
            bool all = true;
            for (const auto &r : readers) all = all && names.count(r) != 0;
            if (all) found = s;
        }
        // Each name must be used up by some complete reader set. A single leftover fails the whole
        // value, even after other names have matched.
        if (found < 0) return REC_PARAM;
        // For "Zbar" and "Zxing", strategies 1 and 2 set bits 1 and 2, so the mask becomes 6 and
        // Get returns {1, 2}.
        strategies_ |= 1u << found;
        for (const auto &r : StrategyReaders(found)) names.erase(r);
    }
    return REC_OK;
}

int ParamCodecStrategy::CopyFrom(const IParamBase *other) {
    const auto *o = SameClass<ParamCodecStrategy>(other);
    if (!o) return REC_PARAM;
    if (o == this) return REC_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    strategies_ = o->strategies_;
    return REC_OK;
}

int ParamCodecStrategy::Clear() {
    strategies_ = 0;
    return REC_OK;
}

std::set<int> ParamCodecStrategy::Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return BitsToSet(strategies_);
}

void ParamCodecStrategy::Set(const std::set<int> &strategies) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbers that are no strategy, negative or from kStrategyCount up, are left out without an
    // error.
    strategies_ = SetToBits(strategies, kStrategyCount);
}

// ---- BarcodeTypes ----

int ParamBarcodeTypes::ReadFromJson(const Json &value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsEmptyValue(value)) return REC_PARAM;
    // Each array slot is one location type, holding a mask of the symbologies that belong to it.
    groups_ = {};
    if (value.is_string()) {
        // The only string accepted. Another one leaves the groups empty and ends in REC_PARAM
        // below.
        if (value.get_ref<const std::string &>() == kAllTypes)
            for (int s = 0; s < kSymbologyCount; ++s) groups_[GetLocTypeOfBarcodeType(s)] |= 1u << s;
    } else if (value.is_array()) {
        for (const auto &e : value) {
            const auto &name = e.get_ref<const std::string &>();
            if (name.empty()) continue;
            // Unknown names are passed over, unlike in ParamCodecStrategy: one known name among
            // unknown ones is enough for success.
            int s = SymbologyByName(name);
            if (s >= 0) groups_[GetLocTypeOfBarcodeType(s)] |= 1u << s;
        }
    }
    // Micro QR goes with QR, tracked apart from it (the decoder reports it so).
    for (uint32_t &g : groups_)
        if (g & (1u << ZEQBarcode::ZEQBARCODE_TYPE_QR_CODE)) g |= 1u << ZEQBarcode::ZEQBARCODE_TYPE_MICRO_QR;
    // Success means at least one symbology was selected in some group.
    for (uint32_t g : groups_)
        if (g) return REC_OK;
    return REC_PARAM;
}

int ParamBarcodeTypes::CopyFrom(const IParamBase *other) {
    const auto *o = SameClass<ParamBarcodeTypes>(other);
    if (!o) return REC_PARAM;
    if (o == this) return REC_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    groups_ = o->groups_;
    return REC_OK;
}

int ParamBarcodeTypes::Clear() {
    groups_ = {};
    return REC_OK;
}

ParamBarcodeTypes::Groups ParamBarcodeTypes::Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Groups out;
    // Groups without a symbology are left out, so callers meet only location types that have
    // something to look for.
    for (int t = 0; t < int(groups_.size()); ++t)
        if (groups_[size_t(t)]) out[t] = BitsToSet(groups_[size_t(t)]);
    return out;
}

void ParamBarcodeTypes::Set(const Groups &groups) {
    std::lock_guard<std::mutex> lock(mutex_);
    groups_ = {};
    // Unknown location types are skipped. The limit is one past Micro QR, so a value from Get
    // keeps that bit when it is set again. Micro QR is not added to QR here, as it is when reading
    // JSON.
    for (const auto &g : groups)
        if (g.first >= 0 && g.first < int(groups_.size())) groups_[size_t(g.first)] = SetToBits(g.second, ZEQBarcode::ZEQBARCODE_TYPE_MICRO_QR + 1);
}

// ---- GetROIRule ----

int ParamGetROIRule::ReadFromJson(const Json &value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!value.is_object() || value.empty()) return REC_PARAM;
    try {
        union_ = false;
        auto u = value.find("Union");
        // A "Union" that is missing or not a boolean counts as false, not as an error.
        if (u != value.end() && u->is_boolean()) union_ = u->get<bool>();
        locTypes_ = 0;
        auto m = value.find("MatchLocType");
        // A string selects by text: only the fact is recorded, not the string itself, and the
        // location types stay empty.
        if (m != value.end() && m->is_string()) {
            textSelector_ = true;
            return REC_OK;
        }
        if (m != value.end() && m->is_array())
            for (const auto &e : *m) {
                // Elements that are not strings, and names that are no location type, are ignored
                // one by one.
                if (!e.is_string()) continue;
                int t = LocTypeByName(e.get_ref<const std::string &>());
                if (t >= 0) locTypes_ |= 1u << t;
            }
    } catch (...) {
        return REC_FAIL;
    }
    // The rule must select something: {"Union": true} alone is enough, without any location type.
    return textSelector_ || locTypes_ != 0 || union_ ? REC_OK : REC_PARAM;
}

int ParamGetROIRule::CopyFrom(const IParamBase *other) {
    const auto *o = SameClass<ParamGetROIRule>(other);
    if (!o) return REC_PARAM;
    if (o == this) return REC_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    union_ = o->union_;
    locTypes_ = o->locTypes_;
    return REC_OK;
}

int ParamGetROIRule::Clear() {
    union_ = false;
    textSelector_ = false;
    locTypes_ = 0;
    return REC_OK;
}

bool ParamGetROIRule::Union() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return union_;
}

bool ParamGetROIRule::TextSelector() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return textSelector_;
}

std::set<int> ParamGetROIRule::LocTypes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return BitsToSet(locTypes_);
}

// ---- BarcodeReaders ----

int ParamBarcodeReaders::CopyFrom(const IParamBase *other) {
    const auto *o = SameClass<ParamBarcodeReaders>(other);
    if (!o) return REC_PARAM;
    if (o == this) return REC_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only references are copied, so both caches then use the same reader objects, and a change to
    // a reader shows in both.
    readers_ = o->readers_;  // each copied reference adds one count, the old ones are released
    return REC_OK;
}

// Empties the readers but keeps them in the cache, so a later run need not create them again. Each
// gets the strategy of its key set anew after its Clear, and one failure does not stop the rest.
int ParamBarcodeReaders::Clear() {
    int kept = 0;
    for (auto &e : readers_) {
        if (!e.second) continue;
        int c = e.second->Clear();
        int s = e.second->SetStrategy(static_cast<ZEQBarcode::tagZEQBARCODE_STRATEGY>(e.first));
        // A SetStrategy failure takes precedence over a Clear failure of the same reader. Across
        // readers the last failure stays, and a later success does not wipe it out.
        if (s != 0)
            kept = s;
        else if (c != 0)
            kept = c;
    }
    return DecoderStatusToIL(kept);
}

ParamBarcodeReaders::Reader ParamBarcodeReaders::Get(int strategy) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = readers_.find(strategy);
    // An absent strategy gives an empty reference, which FillReaderCache takes as the sign to
    // create the reader.
    return it == readers_.end() ? Reader() : it->second;
}

void ParamBarcodeReaders::Set(int strategy, Reader reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A reader already stored under this strategy is replaced, and the cache's reference to it is
    // released.
    readers_[strategy] = std::move(reader);
}

size_t ParamBarcodeReaders::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readers_.size();
}

}  // namespace BarcodeRecognizeObject
