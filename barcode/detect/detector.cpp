// Detector framework.
//
//   CManager                  process-wide entry: detectors made and destroyed
//   CBarcodeDetector          image slot, method, Detect / DetectAll
//   CImplementManger          the implementations by location type
//   CDetectImplementBase      flags, image slot and results of an implementation
//   WaitForImplement          bounded wait for a run of another caller
#include "detector.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>

#include "detect_util.h"
#include "ml_detect.h"
#include "oned_detect.h"
#include "parameter_file.h"
#include "pdf417_detect.h"
#include "qr_detect.h"
#include "twod_detect.h"

namespace BarcodeDetector {

namespace {

// Hands out barcode detectors, keeps an implementation object per location type inside each, and
// turns a page image into registered lists of locations. AssignImage passes the page to the
// implementations; Detect and DetectAll then bring the wanted ones to finished through
// BringToFinished and gather their results with GetLocations. DetectAhead can run several
// beforehand, leaving results in the implementations and failures in aheadFailed_ for those later
// calls. Each implementation tracks its state in running_ and finished_, and changing the image or
// the results is refused while a run is seen.
constexpr long kDetectPollNs = 300L * 1000 * 1000;
// 101 polls of 300 ms bound a wait to about 30.3 s; GetLocations builds its deadline from the same
// product.
constexpr int kDetectPolls = 101;
constexpr long kLocationsPollNs = 617L * 1000;

IManager *MakeManager() {
    IManager *m = new CManager;
    std::atexit([] { delete CManager::GetInstance(); });
    return m;
}

IManager *const g_manager = MakeManager();

// Extra threads of one page's detection: the two costliest detectors beside
// the caller, which runs the rest; more buys nothing on the usual page.
constexpr int kExtraPerPage = 2;

// An exception that left a thread's function would end the process, so it becomes DET_FAIL in the
// slot the caller reads after the join.
void RunQuietly(IBarcodeDetectImplement *impl, int *rc) {
    try {
        *rc = impl->Run();
    } catch (...) {
        *rc = DET_FAIL;
    }
}

}  // namespace

// Sleeps before the first look, so a wait costs at least 300 ms. The answer comes from the
// finished flag alone: a run that failed and one that outlasted the wait both give DET_FAIL, not
// the run's own code.
int WaitForImplement(const IBarcodeDetectImplement &impl) {
    for (int i = 0; i < kDetectPolls; ++i) {
        SleepNs(kDetectPollNs);
        if (!impl.IsRunning()) break;
    }
    return impl.IsFinished() ? DET_OK : DET_FAIL;
}

// ---- CManager ----

IManager *CManager::GetInstance() { return g_manager; }

int CManager::CreateDetector(IBarcodeDetector **out) {
    if (!out || *out) return DET_PARAM;
    auto *d = new (std::nothrow) CBarcodeDetector;
    if (!d) return DET_NOT_MADE;
    // The interface pointer is what gets registered, because DestroyDetector receives it as void*
    // and casts it straight back to IBarcodeDetector*; the address of the derived object need not
    // be the same.
    IBarcodeDetector *iface = d;
    try {
        RegisterHanded(iface, HandedKind::Detector);
    } catch (const std::bad_alloc &) {
        delete d;
        return DET_NOT_MADE;
    }
    *out = iface;
    return DET_OK;
}

int CManager::CreateDetectorWithMode(IBarcodeDetector **out, unsigned method) {
    const int rc = CreateDetector(out);
    if (rc != DET_OK) return rc;
    // A method of 2 or more is ignored without an error, and the detector keeps the one it was
    // constructed with.
    if (method < 2) dynamic_cast<CBarcodeDetector *>(*out)->SetDetectMethod(int32_t(method));
    return DET_OK;
}

int CManager::DestroyDetector(void **obj) {
    if (!obj || !*obj) return DET_OK;
    // The registry is asked before the object is touched, so a pointer it does not hold under this
    // kind is refused with DET_FAIL and left as it is.
    if (!ForgetHanded(*obj, HandedKind::Detector)) return DET_FAIL;
    delete static_cast<IBarcodeDetector *>(*obj);
    *obj = nullptr;
    return DET_OK;
}

int CManager::DestroyLocation(void **obj) {
    if (!obj || !*obj) return DET_OK;
    if (!ForgetHanded(*obj, HandedKind::Location)) return DET_FAIL;
    delete static_cast<IBarcodeLocation *>(*obj);
    *obj = nullptr;
    return DET_OK;
}

int CManager::DestroyLocationList(void **obj) {
    if (!obj || !*obj) return DET_OK;
    if (!ForgetHanded(*obj, HandedKind::LocationList)) return DET_FAIL;
    delete static_cast<IBarcodeLocationList *>(*obj);
    *obj = nullptr;
    return DET_OK;
}

// ---- CImplementManger ----

CImplementManger::CImplementManger() { (void)CreateAll(); }

CImplementManger::~CImplementManger() {
    // The map owns the implementations; pointers from GetImplement are borrowed and end with the
    // manager.
    for (auto &e : implements_) delete e.second;
}

IBarcodeDetectImplement *CImplementManger::CreateImplement(int type) {
    switch (type) {
        case LOC_ONED: return new (std::nothrow) COneDBarcodeDetect;
        case LOC_TWOD: return new (std::nothrow) CTwoDBarcodeDetect;
        case LOC_PDF417: return new (std::nothrow) CPDF417BarcodeDetect;
        case LOC_QRCODE: return new (std::nothrow) CQRBarcodeDetect;
        case LOC_ALL: return new (std::nothrow) CMLBarcodeDetect;
        default: return nullptr;
    }
}

// Existing entries are reset and missing ones made. The first failure stops the loop and may leave
// the map partly filled, which GetImplement makes up for by creating an absent type on request.
int CImplementManger::CreateAll() {
    for (int type = LOC_ONED; type <= LOC_ALL; ++type) {
        auto it = implements_.find(type);
        if (it != implements_.end() && it->second) {
            const int rc = it->second->Reset();
            if (rc != DET_OK) return rc;
            continue;
        }
        IBarcodeDetectImplement *impl = CreateImplement(type);
        if (!impl) return DET_FAIL;
        implements_[type] = impl;
    }
    return DET_OK;
}

int CImplementManger::GetImplement(IBarcodeDetectImplement **out, int type) {
    if (!out) return DET_PARAM;
    *out = nullptr;
    auto it = implements_.find(type);
    if (it == implements_.end()) {
        IBarcodeDetectImplement *impl = CreateImplement(type);
        if (!impl) return DET_FAIL;
        it = implements_.emplace(type, impl).first;
    }
    *out = it->second;
    return DET_OK;
}

int CImplementManger::ResetImplements() {
    if (implements_.empty()) return DET_FAIL;
    int last = DET_OK;
    for (auto &e : implements_) {
        last = e.second->Reset();
        if (last != DET_OK) return last;
    }
    return last;
}

int CreateImplementManger(IImplementManger **out) {
    if (!out || *out) return DET_PARAM;
    auto *m = new (std::nothrow) CImplementManger;
    if (!m) return DET_NOT_MADE;
    *out = m;
    return DET_OK;
}

int DestroyImplementManger(IImplementManger **p) {
    if (!p || !*p) return DET_OK;
    auto *m = dynamic_cast<CImplementManger *>(*p);
    if (!m) return DET_FAIL;
    delete m;
    *p = nullptr;
    return DET_OK;
}

// ---- CBarcodeDetector ----

CBarcodeDetector::CBarcodeDetector() { (void)Initialize(); }

CBarcodeDetector::~CBarcodeDetector() {
    (void)ClearImage();
    (void)DestroyImplementManger(&implements_);
}

int CBarcodeDetector::Initialize() {
    image_ = nullptr;
    (void)LoadParameter(kParameterFile);
    if (implements_) return DET_OK;
    return CreateImplementManger(&implements_);
}

int CBarcodeDetector::LoadParameter(const char *path) { return LoadMainSection(path, method_); }

// The lookup goes through GetImplement, so asking about an absent type may create it. A type that
// cannot be made counts as not running.
bool CBarcodeDetector::IsImplementRunning(int type) {
    if (!implements_) return false;
    IBarcodeDetectImplement *impl = nullptr;
    if (implements_->GetImplement(&impl, type) != DET_OK || !impl) return false;
    return impl->IsRunning();
}

bool CBarcodeDetector::IsRunning() {
    for (int type = LOC_ONED; type <= LOC_ALL; ++type)
        if (IsImplementRunning(type)) return true;
    return false;
}

bool CBarcodeDetector::HasImage() const { return image_ && *image_; }

int CBarcodeDetector::ClearImage() {
    if (IsRunning()) return DET_FAIL;
    image_ = nullptr;
    // The stored failures belong to the old page; kept, they would be reported for the next one.
    aheadFailed_.clear();
    return implements_ ? implements_->ResetImplements() : DET_FAIL;
}

int CBarcodeDetector::AssignImage(IL_IMAGE *image) {
    if (IsRunning()) return DET_FAIL;
    if (!image || !*image) return DET_PARAM;
    int rc = ClearImage();
    // This keeps the address of the caller's handle, not a copy of it, so the handle must stay in
    // place until the image is cleared or replaced. It is set after ClearImage, which nulls it.
    image_ = image;
    if (!implements_) return rc;
    for (int type = LOC_ONED; type <= LOC_ALL; ++type) {
        IBarcodeDetectImplement *impl = nullptr;
        if (implements_->GetImplement(&impl, type) != DET_OK || !impl) continue;
        rc = impl->AssignImage(image);
        if (rc != DET_OK) return rc;
    }
    return rc;
}

// The order of the checks matters: a finished run costs nothing, a failure stored by DetectAhead
// is reported without running again, and a run in progress is waited for. A new run starts only
// when none of these apply.
int CBarcodeDetector::BringToFinished(IBarcodeDetectImplement *impl) {
    if (impl->IsFinished()) return DET_OK;
    auto failed = aheadFailed_.find(impl);
    if (failed != aheadFailed_.end()) {  // the run already made, as a serial run would report it
        const int rc = failed->second;
        // Reported once; the next request for this implementation may run it afresh.
        aheadFailed_.erase(failed);
        return rc;
    }
    if (impl->IsRunning()) return WaitForImplement(*impl);
    return impl->Run();
}

int CBarcodeDetector::Detect(IBarcodeLocationList **out, int type) {
    if (type > LOC_ALL || type == LOC_NO_ENTRY) return DET_PARAM;
    // With any method but the traditional one, the learned detector serves every type and the list
    // is filtered below: a QR request runs LOC_ALL and then drops the other types. A request for
    // LOC_ALL goes to the learned detector under either method; the four traditional ones are
    // combined in DetectAll.
    const int key = method_ == METHOD_TRADITIONAL ? type : LOC_ALL;
    if (IsImplementRunning(key)) return DET_FAIL;
    if (!out || *out) return DET_PARAM;
    if (!implements_) return DET_FAIL;
    IBarcodeDetectImplement *impl = nullptr;
    int rc = implements_->GetImplement(&impl, key);
    if (rc != DET_OK) return rc;
    if (!impl) return DET_FAIL;
    rc = BringToFinished(impl);
    if (rc != DET_OK) return rc;
    auto *list = new (std::nothrow) CBarcodeLocationList;
    if (!list) return DET_NOT_MADE;
    rc = impl->GetLocations(list);
    if (rc != DET_OK) {
        delete list;
        return rc;
    }
    if (type != LOC_ALL) {
        // Walks from the end so that a removal does not shift the entries still to be checked.
        for (unsigned i = unsigned(list->GetCount()); i-- > 0;)
            if (list->GetLocTypeAt(i) != type) list->RemoveAt(i);
    }
    IBarcodeLocationList *iface = list;
    try {
        RegisterHanded(iface, HandedKind::LocationList);
    } catch (const std::bad_alloc &) {
        delete list;
        return DET_FAIL;
    }
    *out = iface;
    return DET_OK;
}

// Runs the wanted implementations side by side and hands out nothing itself; later Detect or
// DetectAll calls find them finished. It returns quietly when there is no image, a run is active
// or fewer than two runs are left to make.
void CBarcodeDetector::DetectAhead(const std::vector<int> &types) {
    if (!implements_ || !HasImage() || IsRunning()) return;
    // A handed-over page may be consumed by the first step that reads it.
    if ((*image_)->flags & IL_FLAG_HANDOVER) return;
    // Costliest first, so that they go to the extra threads.
    static const int kOrder[] = {LOC_PDF417, LOC_QRCODE, LOC_ONED, LOC_TWOD, LOC_ALL};
    std::vector<IBarcodeDetectImplement *> todo;
    for (int type : kOrder) {
        if (std::find(types.begin(), types.end(), type) == types.end()) continue;
        const int key = method_ == METHOD_TRADITIONAL ? type : LOC_ALL;
        IBarcodeDetectImplement *impl = nullptr;
        if (implements_->GetImplement(&impl, key) != DET_OK || !impl || impl->IsFinished()) continue;
        if (std::find(todo.begin(), todo.end(), impl) == todo.end()) todo.push_back(impl);
    }
    if (todo.size() < 2) return;
    // Sized before any thread starts, since each run writes through a pointer to its own element.
    // It is also declared before the threads, so their destructors join them before it goes away.
    std::vector<int> rc(todo.size(), DET_OK);
    // todo[0 .. started) go to the extra threads; the caller keeps at least one.
    ExtraThread extra[kExtraPerPage];
    size_t started = 0;
    // With all four traditional types queued, PDF417 and QR go to extra threads and the caller
    // runs 1D and 2D. If the budget refuses the first start, the caller runs all four.
    while (started + 1 < todo.size() && started < size_t(kExtraPerPage) &&
           extra[started].Start([impl = todo[started], r = &rc[started]] { RunQuietly(impl, r); }))
        ++started;
    for (size_t i = started; i < todo.size(); ++i) RunQuietly(todo[i], &rc[i]);
    // The codes may be read only after the joins, because the threads write them.
    for (ExtraThread &t : extra) t.Join();
    for (size_t i = 0; i < todo.size(); ++i)
        if (rc[i] != DET_OK && !todo[i]->IsFinished()) aheadFailed_[todo[i]] = rc[i];
}

// Gathers the results of several implementations in one list. A type that fails to finish is
// skipped, and the return value is that of the last type handled, so an error can come back with
// *out set to a list the caller must still destroy.
int CBarcodeDetector::DetectAll(IBarcodeLocationList **out) {
    if (IsRunning()) return DET_FAIL;
    if (!out || *out) return DET_PARAM;
    if (!implements_) return DET_FAIL;
    std::vector<int> types;
    if (method_ == METHOD_TRADITIONAL)
        types = {LOC_ONED, LOC_TWOD, LOC_PDF417, LOC_QRCODE};
    else
        types = {LOC_ALL};
    auto *list = new (std::nothrow) CBarcodeLocationList;
    if (!list) return DET_NOT_MADE;
    IBarcodeLocationList *iface = list;
    bool handed = false;
    int result = DET_OK;
    for (int type : types) {
        IBarcodeDetectImplement *impl = nullptr;
        int rc = implements_->GetImplement(&impl, type);
        if (rc != DET_OK || !impl) {
            result = rc != DET_OK ? rc : DET_FAIL;
            continue;
        }
        rc = BringToFinished(impl);
        if (rc != DET_OK) {
            result = rc;
            continue;
        }
        rc = impl->GetLocations(list);
        if (rc != DET_OK) {
            // Another caller restarted the implementation: nothing is handed out.
            if (handed) {
                ForgetHanded(iface, HandedKind::LocationList);
                *out = nullptr;
            }
            delete list;
            return rc;
        }
        result = DET_OK;
        // The list is registered once, at the first type that delivers, even if it found no
        // barcodes; later types add to the same list.
        if (!handed) {
            try {
                RegisterHanded(iface, HandedKind::LocationList);
            } catch (const std::bad_alloc &) {
                delete list;
                return DET_FAIL;
            }
            handed = true;
            *out = iface;
        }
    }
    // No type delivered, so the list was never registered and is still owned here.
    if (!handed) delete list;
    return result;
}

int CBarcodeDetector::ClearResult(int type) {
    if (type > LOC_ALL) return DET_PARAM;
    if (IsImplementRunning(type)) return DET_FAIL;
    if (!implements_) return DET_FAIL;
    IBarcodeDetectImplement *impl = nullptr;
    const int rc = implements_->GetImplement(&impl, type);
    if (rc != DET_OK) return rc;
    if (!impl) return DET_FAIL;
    // Without this, the next Detect would report the old failure instead of running again.
    aheadFailed_.erase(impl);
    return impl->ClearResult();
}

int CBarcodeDetector::ClearAllResults() {
    if (IsRunning()) return DET_FAIL;
    aheadFailed_.clear();
    if (!implements_) return DET_FAIL;
    for (int type = LOC_ONED; type <= LOC_ALL; ++type) {
        IBarcodeDetectImplement *impl = nullptr;
        const int rc = implements_->GetImplement(&impl, type);
        if (rc != DET_OK || !impl) {
            // Only a missing last type is reported; gaps before it are passed over.
            if (type == LOC_ALL) return rc != DET_OK ? rc : DET_FAIL;
            continue;
        }
        const int c = impl->ClearResult();
        if (c != DET_OK) return c;
    }
    return DET_OK;
}

// ---- CDetectImplementBase ----

CDetectImplementBase::CDetectImplementBase() {
    running_.store(false);
    finished_.store(false);
}

int CDetectImplementBase::AssignImage(IL_IMAGE *image) {
    if (IsRunning()) return DET_FAIL;
    if (!image || !*image) return DET_PARAM;
    const int rc = Reset();
    // Must follow Reset, which sets image_ to null.
    image_ = image;
    return rc;
}

int CDetectImplementBase::Reset() {
    if (IsRunning()) return DET_FAIL;
    image_ = nullptr;
    bool f = true;
    finished_.compare_exchange_strong(f, false);
    ResetParameterAndImages();
    return ClearResult();
}

int CDetectImplementBase::Run() {
    bool expected = false;
    // The exchange claims the run: of two callers that both pass the IsRunning check, one gets
    // true and the other returns DET_FAIL without detecting.
    if (IsRunning() || !running_.compare_exchange_strong(expected, true)) return DET_FAIL;
    int rc = DET_OK;
    // A run that already finished returns DET_OK without detecting again; ClearResult or Reset
    // must clear the flag first.
    if (!finished_.load()) {
        if (!HasImage()) {
            rc = DET_PARAM;
        } else {
            rc = Detect();
            // Set on success only, so a failed run can be repeated.
            if (rc == DET_OK) finished_.store(true);
        }
    }
    // Released after finished_ is set, so a waiter that sees the run end also sees its success.
    bool held = true;
    running_.compare_exchange_strong(held, false);
    return rc;
}

int CDetectImplementBase::GetLocations(CBarcodeLocationList *list) {
    if (IsRunning()) return DET_FAIL;
    if (!list) return DET_PARAM;
    if (!IsFinished()) {
        // A run another caller started after the check above; bounded like Detect's wait.
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + std::chrono::nanoseconds(kDetectPollNs) * kDetectPolls;
        while (IsRunning()) {
            if (Clock::now() >= until) return DET_FAIL;
            // Polls every 617 microseconds, much finer than WaitForImplement, so a short run is
            // picked up soon after it ends.
            SleepNs(kLocationsPollNs);
        }
        if (!IsFinished()) {
            const int rc = Run();
            if (rc != DET_OK) return rc;
        }
    }
    // Appends to whatever the list already holds, which lets DetectAll pass one list to several
    // implementations.
    for (const auto &loc : results_)
        if (!list->AddLocation(loc)) return DET_FAIL;
    return DET_OK;
}

// Drops the results and the finished flag together but keeps image_, so the next Run detects again
// on the same page.
int CDetectImplementBase::ClearResult() {
    if (IsRunning()) return DET_FAIL;
    results_.clear();
    bool f = true;
    finished_.compare_exchange_strong(f, false);
    return DET_OK;
}

}  // namespace BarcodeDetector
