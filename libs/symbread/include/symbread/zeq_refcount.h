/* Reference-counting base for implementations of the decoder interfaces, and
 * a reference-holding pointer. Header-only so that the dispatcher and each
 * engine library carry their own (hidden) copy.
 *
 *   CZEQBarcodeBase  atomic count, starts at 1, deletes itself at 0
 *   ZEQRef<T>        holds one reference to an IZEQBarcode_Base-derived object
 */
#ifndef SYMBREAD_ZEQ_REFCOUNT_H
#define SYMBREAD_ZEQ_REFCOUNT_H

#include <atomic>
#include <utility>

#include "symbread/zeq_barcode.h"

namespace ZEQBarcode {

class CZEQBarcodeBase : public virtual IZEQBarcode_Base {
public:
    int Reset() override { return 0; }
    int Release() override {
        int32_t now = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (now > 0) return 0;
        if (now < 0) return -1;
        delete this;
        return 0;
    }
    int AddRef() override {
        int32_t before = m_refCount.fetch_add(1, std::memory_order_relaxed);
        return before <= 0 ? -1 : 0;
    }
    void* QueryInterface() override { return nullptr; }
    int Clear() override { return 0; }
    int32_t RefCount() const { return m_refCount.load(); }

protected:
    CZEQBarcodeBase() = default;
    virtual ~CZEQBarcodeBase() = default;

private:
    std::atomic<int32_t> m_refCount{1};
};

/* Takes a reference when given an object (or adopts the caller's with Adopt). */
template <class T> class ZEQRef {
public:
    ZEQRef() = default;
    explicit ZEQRef(T* p) : m_p(p) { AddRefOf(m_p); }
    ZEQRef(const ZEQRef& o) : m_p(o.m_p) { AddRefOf(m_p); }
    ZEQRef(ZEQRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ZEQRef& operator=(ZEQRef o) noexcept { std::swap(m_p, o.m_p); return *this; }
    ~ZEQRef() { Reset(); }

    static ZEQRef Adopt(T* p) { ZEQRef r; r.m_p = p; return r; }
    void Reset() {
        T* p = std::exchange(m_p, nullptr);
        if (p) static_cast<IZEQBarcode_Base*>(p)->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    static void AddRefOf(T* p) { if (p) static_cast<IZEQBarcode_Base*>(p)->AddRef(); }
    T* m_p = nullptr;
};

} // namespace ZEQBarcode

#endif
