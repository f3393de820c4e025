/* Composite reader: holds one reader per loaded engine and runs a decoding
 * job across the engines of a strategy.
 *
 *   StrategyTable, SymbologyGroups      process-wide tables
 *   setters (AssignImage, SetROIs, ...) store here, forward regions/charset
 *   Decode                              splits symbologies, runs engines, merges
 *   CGeneralComplexCreator              generation stub
 *
 * Every call into an engine is guarded: whatever an engine throws counts as
 * that engine's failure and never leaves this library.
 */
#include "complex_reader.h"

#include "symbread/symbol_text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace ZEQBarcodeImplement {

namespace {

using Sym = tagZEQBARCODE_BARCODETYPE;

// Runs one engine call and turns anything it throws into the fallback. R is deduced from the
// fallback, so a literal 0 gives int and false gives bool; a pointer or an enumerator needs its
// type spelled out, as TextOf and SetCharset do.
template <class R, class F> R EngineValue(R fallback, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

/* Clears a busy flag and unlocks on every way out of a setter. */
struct SetterFrame {
    std::atomic<bool>& busy;
    std::atomic<bool>& finished;
    // Built in the member initialisers, so the flags are changed only once the mutex is held. The
    // destructor body lowers busy before this member unlocks, which means the next holder starts
    // with the flag down.
    std::unique_lock<std::mutex> lock;
    SetterFrame(std::atomic<bool>& b, std::atomic<bool>& fin, std::mutex& m)
        : busy(b), finished(fin), lock(m) {
        busy.store(true);
        // A changed setting ends the validity of the last job's finished state; Decode has to
        // raise it again.
        finished.store(false);
    }
    ~SetterFrame() { busy.store(false); }
};

bool Contains(const std::vector<Sym>& list, int code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

// Erases one occurrence at most, and an absent code is no error.
void RemoveFirst(std::vector<Sym>& list, int code) {
    auto it = std::find(list.begin(), list.end(), code);
    if (it != list.end()) list.erase(it);
}

/* A list holding any member of a group gets the group's missing members. */
void CompleteGroups(std::vector<Sym>& list) {
    for (const auto& group : SymbologyGroups()) {
        // Decided before the loop below appends to the same list. Example: {EAN_13} becomes
        // {EAN_13, EAN_8, UPC_A, UPC_E, UPC_EAN_EXTENSION}, while {QR_CODE} stays as it is.
        bool any = std::any_of(group.begin(), group.end(), [&](int c) { return Contains(list, c); });
        if (!any) continue;
        for (int c : group)
            if (!Contains(list, c)) list.push_back(static_cast<Sym>(c));
    }
}

// Turns position and size into the exclusive edges SamePlace expects. Two 100x100 boxes shifted
// sideways by 50 overlap in 5000 pixels, and 5000 * 2 reaches 10000, so they are one place;
// shifted by 51 they give 9800 and are two.
bool SamePlaceOf(const ZEQBarcodeROI& a, const ZEQBarcodeROI& b) {
    return SamePlace(a.x, a.y, a.x + a.width, a.y + a.height, b.x, b.y, b.x + b.width, b.y + b.height);
}

/* What the caller asked for: Micro QR goes with QR. */
bool Requested(const std::vector<Sym>& types, int code) {
    return Contains(types, code) || (code == ZEQBARCODE_TYPE_MICRO_QR && Contains(types, ZEQBARCODE_TYPE_QR_CODE));
}

// Copies by length rather than up to a terminator, so zero bytes inside a symbol's content
// survive. A null pointer, a length of 0 or less, or a throwing engine gives an empty string.
std::string TextOf(IZEQBarcode_Result* r) {
    const char* p = EngineValue<const char*>(nullptr, [&] { return r->GetText(); });
    const int n = EngineValue(0, [&] { return r->GetTextLength(); });
    return p && n > 0 ? std::string(p, size_t(n)) : std::string();
}

using SplitRule = void (*)(const std::vector<Sym>& requested, std::map<int, std::vector<Sym>>& pending);

// One rule per strategy code, filling the list of codes each engine starts with. The keys must
// match StrategyTable: Decode accepts a strategy by that table, and one without a rule here leaves
// the pending lists empty, so no engine would run.
const std::map<int, SplitRule>& SplitRules() {
    static const std::map<int, SplitRule> rules = {
        {0, [](const std::vector<Sym>& req, std::map<int, std::vector<Sym>>& p) {
             // Both entries are created up front, so each engine of the strategy has a list even
             // when no code falls to it; map references stay valid across the second insertion.
             // Codes both engines can look for go into both lists, giving ZBar a second try at
             // what the first engine misses.
             auto& rz = p[ZEQBARCODE_LIB_RAVIZIZXING];
             auto& zb = p[ZEQBARCODE_LIB_ZBAR];
             for (Sym c : req) {
                 rz.push_back(c);
                 bool ravOnly = c == ZEQBARCODE_TYPE_AZTEC || c == ZEQBARCODE_TYPE_CODABAR ||
                                c == ZEQBARCODE_TYPE_DATA_MATRIX || c == ZEQBARCODE_TYPE_MAXICODE ||
                                c == ZEQBARCODE_TYPE_PDF_417;
                 if (!ravOnly) zb.push_back(c);
             }
         }},
        {1, [](const std::vector<Sym>& req, std::map<int, std::vector<Sym>>& p) { p[ZEQBARCODE_LIB_ZBAR] = req; }},
        {2, [](const std::vector<Sym>& req, std::map<int, std::vector<Sym>>& p) { p[ZEQBARCODE_LIB_ZXING] = req; }},
        {3, [](const std::vector<Sym>& req, std::map<int, std::vector<Sym>>& p) {
             p[ZEQBARCODE_LIB_RAVIZIZXING] = req;
         }},
        {4, [](const std::vector<Sym>& req, std::map<int, std::vector<Sym>>& p) {
             // Here the codes are divided, not shared. A request for EAN_13, QR_CODE and
             // DATA_MATRIX with Micro QR added gives ZXing {DATA_MATRIX, Micro QR} and ZBar
             // {EAN_13, QR_CODE}.
             auto& zb = p[ZEQBARCODE_LIB_ZBAR];
             auto& zx = p[ZEQBARCODE_LIB_ZXING];
             for (Sym c : req) {
                 // zbar reads no Micro QR: ZXing looks for it.
                 bool matrix = c == ZEQBARCODE_TYPE_AZTEC || c == ZEQBARCODE_TYPE_DATA_MATRIX ||
                               c == ZEQBARCODE_TYPE_MAXICODE || c == ZEQBARCODE_TYPE_PDF_417 ||
                               c == ZEQBARCODE_TYPE_MICRO_QR;
                 (matrix ? zx : zb).push_back(c);
             }
         }},
    };
    return rules;
}

} // namespace

// The order inside each list is the order in which Decode runs the engines, so it also settles
// whose read is kept when two engines find the same symbol: the earlier one's.
const std::map<int, std::vector<int>>& StrategyTable() {
    static const std::map<int, std::vector<int>> table = {
        {0, {ZEQBARCODE_LIB_RAVIZIZXING, ZEQBARCODE_LIB_ZBAR}},
        {1, {ZEQBARCODE_LIB_ZBAR}},
        {2, {ZEQBARCODE_LIB_ZXING}},
        {3, {ZEQBARCODE_LIB_RAVIZIZXING}},
        {4, {ZEQBARCODE_LIB_ZXING, ZEQBARCODE_LIB_ZBAR}},
    };
    return table;
}

const std::vector<std::vector<int>>& SymbologyGroups() {
    static const std::vector<std::vector<int>> groups = {
        {ZEQBARCODE_TYPE_EAN_8, ZEQBARCODE_TYPE_EAN_13, ZEQBARCODE_TYPE_UPC_A, ZEQBARCODE_TYPE_UPC_E,
         ZEQBARCODE_TYPE_UPC_EAN_EXTENSION},
    };
    return groups;
}

// Clear gives up early when a busy or decoding flag is up, so results and engine readers are
// dropped here whatever it returned.
CGeneralComplexReader::~CGeneralComplexReader() {
    Clear();
    m_results.clear();
    m_engineReaders.clear();
}

// Starts from a cleared reader, then makes a fresh engine reader for each known code. Clear nulls
// the engine pointers but keeps their keys, so a code absent from the new map is still visited
// below and loses its old reader.
int CGeneralComplexReader::AttachEngines(const EngineMap& engines) {
    int rc = Reset();
    if (rc != 0) return rc;
    for (const auto& [code, engine] : engines)
        if (engine) m_engines[code] = engine;
    for (const auto& [code, engine] : m_engines) {
        auto& entry = m_engineReaders[code];
        entry.Reset();
        if (!engine) continue;
        IZEQBarcode_Reader* raw = nullptr;
        EngineValue(0, [&] { return engine->CreateReader(&raw); });
        // CreateReader passes its reference to us, hence Adopt without another AddRef. If the call
        // failed and raw stayed null, the entry is empty and CheckStrategyEngines counts the
        // engine as missing.
        entry = ZEQRef<IZEQBarcode_Reader>::Adopt(raw);
    }
    return 0;
}

// The flags go down first because Clear refuses to work while one is up. They are lowered without
// waiting for a lock, so call this only when no setter or Decode is running.
int CGeneralComplexReader::Reset() {
    m_decoding.store(false, std::memory_order_seq_cst);
    m_finished.store(false, std::memory_order_seq_cst);
    m_imageBusy.store(false, std::memory_order_seq_cst);
    m_roiBusy.store(false, std::memory_order_seq_cst);
    m_charsetBusy.store(false, std::memory_order_seq_cst);
    m_typesBusy.store(false, std::memory_order_seq_cst);
    return Clear();
}

// Afterwards there is neither an image nor a type list, so Decode answers ZEQBARCODE_E_INVALID
// until both are set again. The engine readers stay, ready for the next job.
int CGeneralComplexReader::Clear() {
    if (m_imageBusy || m_roiBusy || m_charsetBusy || m_typesBusy) return ZEQBARCODE_S_BUSY;
    if (m_decoding) return ZEQBARCODE_S_DECODING;
    m_hasImage = false;
    m_strategy = 0;
    m_charset = -1;
    m_types.clear();
    m_rois.clear();
    m_image.clear();
    ReleaseResults();
    m_width = m_height = 0;
    m_rgb24 = m_rowsPadded = false;
    for (auto& e : m_engines) e.second = nullptr;
    m_decoding = m_finished = false;
    m_imageBusy = m_roiBusy = m_charsetBusy = m_typesBusy = false;
    return 0;
}

// Gives up this reader's references only; a result a caller fetched through GetResult lives on by
// the caller's own reference.
void CGeneralComplexReader::ReleaseResults() { m_results.clear(); }

int CGeneralComplexReader::AssignImage(const unsigned char* pixels, int width, int height, bool rgb24,
                                       bool rowsPadded) {
    if (m_imageBusy) return ZEQBARCODE_S_BUSY;
    if (IsDecoding()) return ZEQBARCODE_S_DECODING;
    if (!pixels || width <= 0 || height <= 0) return ZEQBARCODE_E_INVALID;
    // The stored image must fit a 32-bit size; a larger one is refused before any allocation.
    const int64_t rowBytes = int64_t(width) * (rgb24 ? 3 : 1);
    const int64_t total = rowBytes * height;
    // Padded source rows start on multiples of 4 bytes: 10 RGB pixels take 30 bytes but step by
    // 32, and 5 grey pixels step by 8.
    const int64_t srcStep = rowsPadded ? (rowBytes + 3) / 4 * 4 : rowBytes;
    if (total > INT32_MAX) return ZEQBARCODE_E_INVALID;

    SetterFrame frame(m_imageBusy, m_finished, m_imageMutex);
    // Lowered before the copy and raised after it, so a copy that runs out of memory leaves no
    // image for Decode to accept.
    m_hasImage = false;
    m_width = width;
    m_height = height;
    m_rgb24 = rgb24;
    // The copy drops the padding, so the stored rows are always tight whatever the caller passed;
    // RunEngine tells the engines the same.
    m_rowsPadded = false;
    // Filled from the rows directly: no zeroed page first.
    try {
        // Without padding the source is one contiguous block. Otherwise only rowBytes of each row
        // are read, so the last row need not be followed by its padding.
        if (srcStep == rowBytes) {
            m_image.assign(pixels, pixels + total);
        } else {
            m_image.clear();
            m_image.reserve(static_cast<size_t>(total));
            for (int64_t y = 0; y < height; ++y)
                m_image.insert(m_image.end(), pixels + y * srcStep, pixels + y * srcStep + rowBytes);
        }
    } catch (...) {
        return ZEQBARCODE_E_FAIL;
    }
    m_hasImage = true;
    return 0;
}

// Regions add up over successive calls until Clear. The checks finish before anything is stored,
// so one refused region rejects the whole call.
int CGeneralComplexReader::SetROIs(const ZEQBarcodeROI* rois, unsigned int count) {
    if (m_roiBusy) return ZEQBARCODE_S_BUSY;
    if (IsDecoding()) return ZEQBARCODE_S_DECODING;
    if (!rois || count == 0) return ZEQBARCODE_E_INVALID;
    if (HasImage()) {
        for (unsigned int i = 0; i < count; ++i) {
            const ZEQBarcodeROI& r = rois[i];
            int64_t right, bottom;
            // Negative or overflowing regions would lead an engine outside the image.
            if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0) return ZEQBARCODE_E_INVALID;
            // A sum that wrapped to a negative number would pass the comparison with the image
            // size below.
            if (__builtin_add_overflow(r.x, r.width, &right) || __builtin_add_overflow(r.y, r.height, &bottom))
                return ZEQBARCODE_E_INVALID;
            // The edges are exclusive: in an image 640 wide, x 600 with width 40 ends at 640 and
            // is accepted, width 41 is not.
            if (right > m_width || bottom > m_height) return ZEQBARCODE_E_INVALID;
        }
    }
    SetterFrame frame(m_roiBusy, m_finished, m_roiMutex);
    try {
        m_rois.insert(m_rois.end(), rois, rois + count);
    } catch (...) {
        return ZEQBARCODE_E_FAIL;
    }
    for (auto& [code, reader] : m_engineReaders) {
        if (!reader) continue;
        IZEQBarcode_Reader* r = reader.get();
        // Each engine reader is passed the whole accumulated list, not just the regions added by
        // this call.
        EngineValue(0, [&] { return r->SetROIs(m_rois.data(), static_cast<unsigned int>(m_rois.size())); });
    }
    return 0;
}

// The caller must pass *rois as null. It receives a pointer into m_rois, which stays ours and
// holds only until the next SetROIs or Clear.
int CGeneralComplexReader::GetROIs(const ZEQBarcodeROI** rois, int* count) {
    if (!rois || *rois || !count) return ZEQBARCODE_E_INVALID;
    *count = static_cast<int>(m_rois.size());
    *rois = m_rois.empty() ? nullptr : m_rois.data();
    return 0;
}

// Returns 0 when all engines of the strategy have a reader, ZEQBARCODE_E_PARTIAL when some do and
// ZEQBARCODE_E_NO_ENGINE when none does. Strategy 0 with only ZBar loaded gives
// ZEQBARCODE_E_PARTIAL.
int CGeneralComplexReader::CheckStrategyEngines(int strategy) {
    const auto& table = StrategyTable();
    auto it = table.find(strategy);
    if (it == table.end()) return ZEQBARCODE_E_INVALID;
    int mark = 0;
    bool present = false;
    for (int engine : it->second) {
        auto r = m_engineReaders.find(engine);
        if (r == m_engineReaders.end() || !r->second)
            mark = ZEQBARCODE_E_PARTIAL;
        else
            present = true;
    }
    return present ? mark : ZEQBARCODE_E_NO_ENGINE;
}

int CGeneralComplexReader::SetStrategy(tagZEQBARCODE_STRATEGY strategy) {
    if (!StrategyTable().count(strategy)) {
        // No table entry has this code, so Decode refuses to run until a valid strategy is set.
        m_strategy = -1;
        return ZEQBARCODE_E_INVALID;
    }
    int rc = CheckStrategyEngines(strategy);
    // Stored even when engines are missing; Decode checks them again at the start of the job.
    m_strategy = strategy;
    return rc;
}

int CGeneralComplexReader::SetCharset(int charset) {
    if (m_charsetBusy) return ZEQBARCODE_S_BUSY;
    if (IsDecoding()) return ZEQBARCODE_S_DECODING;
    SetterFrame frame(m_charsetBusy, m_finished, m_charsetMutex);
    m_charset = charset;
    // Stands when no engine reader exists. Otherwise the code returned is that of the last reader
    // asked.
    int rc = ZEQBARCODE_E_FAIL;
    for (auto& [code, reader] : m_engineReaders) {
        if (!reader) continue;
        IZEQBarcode_Reader* r = reader.get();
        rc = EngineValue(int(ZEQBARCODE_E_FAIL), [&] { return r->SetCharset(charset); });
    }
    return rc;
}

// Only stores the list. The engines get their shares during Decode, because the split depends on
// the strategy.
int CGeneralComplexReader::SetBarcodeTypes(const tagZEQBARCODE_BARCODETYPE* types, int count) {
    if (m_typesBusy) return ZEQBARCODE_S_BUSY;
    if (IsDecoding()) return ZEQBARCODE_S_DECODING;
    // A negative count is no list length.
    if ((!types && count != 0) || count < 0) return ZEQBARCODE_E_INVALID;
    SetterFrame frame(m_typesBusy, m_finished, m_typesMutex);
    m_types.clear();
    try {
        if (count == 0) {
            // A count of 0 asks for all 17 public codes. Micro QR lies just past them and is added
            // by PreDistributeTypeToReaders.
            for (int c = 0; c < ZEQBARCODE_TYPE_COUNT; ++c) m_types.push_back(static_cast<Sym>(c));
        } else {
            for (int i = 0; i < count; ++i) m_types.push_back(types[i]);
        }
    } catch (...) {
        return ZEQBARCODE_E_FAIL;
    }
    return 0;
}

int CGeneralComplexReader::GetBarcodeTypes(const tagZEQBARCODE_BARCODETYPE** types, int* count) {
    if (!types || *types || !count) return ZEQBARCODE_E_INVALID;
    *count = static_cast<int>(m_types.size());
    *types = m_types.empty() ? nullptr : m_types.data();
    return 0;
}

// While a job runs the result list is still changing, so it is reported as empty.
int CGeneralComplexReader::GetResultCount() {
    if (IsDecoding()) return 0;
    return static_cast<int>(m_results.size());
}

int CGeneralComplexReader::GetResult(IZEQBarcode_Result** result, unsigned int index) {
    if (IsDecoding()) return ZEQBARCODE_S_DECODING;
    if (!result) return ZEQBARCODE_E_INVALID;
    if (index >= m_results.size()) return ZEQBARCODE_E_INVALID;
    IZEQBarcode_Result* r = m_results[index].get();
    static_cast<IZEQBarcode_Base*>(r)->AddRef();
    // A non-null *result is taken as a reference the caller owns and is released, so one variable
    // can serve a whole loop. It must be set to null before the first call.
    if (*result) static_cast<IZEQBarcode_Base*>(*result)->Release();
    *result = r;
    return 0;
}

void CGeneralComplexReader::HandOut(const PendingLists& pending) {
    for (const auto& [code, list] : pending) {
        auto& entry = m_engineReaders[code];
        if (!entry) continue;
        IZEQBarcode_Reader* r = entry.get();
        // An emptied list goes out as null and 0, which in SetBarcodeTypes above stands for all
        // types. Decode therefore tests its own list for emptiness before it runs the engine.
        const auto* data = list.empty() ? nullptr : list.data();
        int n = static_cast<int>(list.size());
        EngineValue(0, [&] { return r->SetBarcodeTypes(data, n); });
    }
}

// Builds the starting lists in a fixed order: add Micro QR, split by strategy, take Micro QR from
// ZBar, complete the groups, hand out. With strategy 4, a request for {QR_CODE, EAN_13} gives
// ZXing {Micro QR} and ZBar {QR_CODE, EAN_13, EAN_8, UPC_A, UPC_E, UPC_EAN_EXTENSION}. m_types
// itself is untouched, which lets RunEngine drop reads the caller did not ask for.
int CGeneralComplexReader::PreDistributeTypeToReaders(int strategy, PendingLists& pending) {
    pending.clear();
    const auto& rules = SplitRules();
    auto rule = rules.find(strategy);
    if (rule == rules.end()) return ZEQBARCODE_E_INVALID;
    // Micro QR is tracked apart from QR, so that a found QR does not end the search for it.
    std::vector<Sym> requested = m_types;
    if (Contains(requested, ZEQBARCODE_TYPE_QR_CODE) && !Contains(requested, ZEQBARCODE_TYPE_MICRO_QR))
        requested.push_back(static_cast<Sym>(ZEQBARCODE_TYPE_MICRO_QR));
    rule->second(requested, pending);
    // zbar reads no Micro QR.
    auto zbar = pending.find(ZEQBARCODE_LIB_ZBAR);
    if (zbar != pending.end()) RemoveFirst(zbar->second, ZEQBARCODE_TYPE_MICRO_QR);
    if (pending.empty()) return ZEQBARCODE_E_FAIL;
    for (auto& [code, list] : pending) CompleteGroups(list);
    HandOut(pending);
    return 0;
}

// Passes on what an engine did not find, or its whole share if it has no reader. With strategy 4,
// an unfound DATA_MATRIX moves from ZXing's list to ZBar's, while Micro QR is held back from ZBar.
void CGeneralComplexReader::HandOver(int engine, PendingLists& pending) {
    auto& own = pending[engine];
    // The EAN/UPC codes are taken out before the rest is handed on; another engine looks for them
    // by its own share.
    for (const auto& group : SymbologyGroups())
        for (int c : group) RemoveFirst(own, c);
    CompleteGroups(own);
    // Engines that already had their turn receive codes too, but Decode visits each engine once,
    // so only later ones act on them.
    for (auto& [code, list] : pending) {
        if (code == engine) continue;
        for (Sym c : own)
            if (!Contains(list, c) && !(code == ZEQBARCODE_LIB_ZBAR && c == ZEQBARCODE_TYPE_MICRO_QR)) list.push_back(c);
    }
    own.clear();
    HandOut(pending);
}

void CGeneralComplexReader::RunEngine(int engine, IZEQBarcode_Reader* r, PendingLists& pending) {
    const unsigned char* pixels = m_image.data();
    EngineValue(0, [&] { return r->AssignImage(pixels, m_width, m_height, m_rgb24, false); });
    EngineValue(0, [&] { return r->Decode(); });
    // An unfinished engine contributes no results and strikes nothing, so its codes all remain for
    // HandOver.
    if (!EngineValue(false, [&] { return r->IsFinished(); })) return;
    // Results of earlier engines: a later engine's read of the same symbol is dropped.
    const size_t earlier = m_results.size();
    for (unsigned int i = 0;; ++i) {
        int n = EngineValue(0, [&] { return r->GetResultCount(); });
        if (n <= 0 || i >= static_cast<unsigned int>(n)) break;
        IZEQBarcode_Result* raw = nullptr;
        int rc = EngineValue(int(ZEQBARCODE_E_FAIL), [&] { return r->GetResult(&raw, i); });
        // Whatever the engine handed out carries a reference of ours.
        auto held = ZEQRef<IZEQBarcode_Result>::Adopt(raw);
        if (rc != 0 || !held) continue;
        // A result without a position is kept as far as the box is concerned; only a reported box
        // that leaves the image disqualifies it, and then its type is not struck either.
        ZEQBarcodeROI box{};
        const bool hasBox = EngineValue(int(ZEQBARCODE_E_FAIL), [&] { return held->GetBoundingBox(&box); }) == 0;
        if (hasBox && !BoxInImage(box)) continue; // no symbol of this image
        int type = EngineValue(-1, [&] { return held->GetBarcodeType(); });
        if (Requested(m_types, type) && !SeenBefore(held.get(), hasBox, box, earlier))
            m_results.push_back(held);
        // Struck even when the result was not kept: a duplicate or an unrequested family member
        // also ends the search for its type in later engines.
        if (type != -1) StrikeFound(type, pending);
    }
}

// Signs are tested first, then the size is compared with the room left, so no sum of
// engine-supplied numbers can overflow. With x 600 in an image 640 wide, at most 40 remain.
bool CGeneralComplexReader::BoxInImage(const ZEQBarcodeROI& b) const {
    if (b.width <= 0 || b.height <= 0 || b.x < 0 || b.y < 0) return false;
    return b.width <= m_width - b.x && b.height <= m_height - b.y;
}

/* Only the found symbology is struck: an EAN-8 found leaves the EAN-13 to
 * look for. Reads of one symbol under another family member's name are kept
 * out by SeenBefore. */
void CGeneralComplexReader::StrikeFound(int type, PendingLists& pending) {
    for (auto& [code, list] : pending) RemoveFirst(list, type);
}

bool CGeneralComplexReader::SeenBefore(IZEQBarcode_Result* res, bool hasBox, const ZEQBarcodeROI& box,
                                       size_t earlier) {
    // Without a position two equal texts may be two separate symbols, so the read is kept.
    if (!hasBox) return false;
    const std::string content = TextOf(res);
    const int type = EngineValue(-1, [&] { return res->GetBarcodeType(); });
    // Stops at the results of earlier engines, so several reads from one engine are not compared
    // with each other.
    for (size_t k = 0; k < earlier && k < m_results.size(); ++k) {
        IZEQBarcode_Result* kept = m_results[k].get();
        ZEQBarcodeROI kb{};
        if (EngineValue(int(ZEQBARCODE_E_FAIL), [&] { return kept->GetBoundingBox(&kb); }) != 0) continue;
        const int keptType = EngineValue(-1, [&] { return kept->GetBarcodeType(); });
        const std::string keptText = TextOf(kept);
        // Equal raw text at one place suffices whatever the types. Otherwise UPC_A 012345678905
        // and EAN_13 0012345678905 match, as both normalise to 12345678905.
        if (SamePlaceOf(kb, box) && (keptText == content || SameSymbolText(keptType, keptText, type, content)))
            return true;
    }
    return false;
}

// Runs the strategy's engines one after another on the stored image. Each one's finds shorten the
// lists of those after it, and its leftovers lengthen them.
int CGeneralComplexReader::Decode() {
    PendingLists pending;
    int result = 0;
    bool partial = false;
    bool stopped = true;
    if (IsDecoding()) {
        result = ZEQBARCODE_S_DECODING;
    } else if (!m_hasImage || m_types.empty() || !StrategyTable().count(m_strategy)) {
        result = ZEQBARCODE_E_INVALID;
    } else {
        int check = CheckStrategyEngines(m_strategy);
        if (check == ZEQBARCODE_E_NO_ENGINE) {
            result = check;
        } else {
            partial = check == ZEQBARCODE_E_PARTIAL;
            stopped = false;
        }
    }
    std::unique_lock<std::mutex> lock(m_decodeMutex);
    m_decoding = true;
    m_finished = false;
    if (!stopped) {
        try {
            PreDistributeTypeToReaders(m_strategy, pending);
            ReleaseResults();
            for (int engine : StrategyTable().at(m_strategy)) {
                auto list = pending.find(engine);
                if (list == pending.end()) continue;
                auto entry = m_engineReaders.find(engine);
                IZEQBarcode_Reader* r = entry == m_engineReaders.end() ? nullptr : entry->second.get();
                // An engine with nothing left to look for is skipped.
                if (r && !list->second.empty() && EngineValue(0, [&] { return r->GetBarcodeTypeCount(); }) != 0)
                    RunEngine(engine, r, pending);
                // Also reached when the engine is missing or was skipped, so its share still gets
                // to the others.
                HandOver(engine, pending);
            }
            // Raised only when all engines had their turn; an exception leaves it down.
            m_finished = true;
            result = partial ? ZEQBARCODE_E_PARTIAL : 0;
        } catch (...) {
            // Our own failures (memory) end the job; results kept so far stay.
            result = ZEQBARCODE_E_FAIL;
        }
    }
    m_decoding = false;
    return result;
}

// As in the reader, the flags must be down before Clear will do its work.
int CGeneralComplexCreator::Reset() {
    m_generating.store(false, std::memory_order_seq_cst);
    m_finished.store(false, std::memory_order_seq_cst);
    m_busy1.store(false, std::memory_order_seq_cst);
    m_busy2.store(false, std::memory_order_seq_cst);
    return Clear();
}

int CGeneralComplexCreator::Clear() {
    if (IsGenerating()) return ZEQBARCODE_S_GENERATING;
    if (m_busy1 || m_busy2) return ZEQBARCODE_S_BUSY;
    m_text.clear();
    m_engines.clear();
    m_engineReaders.clear();
    m_generating = m_finished = m_busy1 = m_busy2 = false;
    return 0;
}

} // namespace ZEQBarcodeImplement
