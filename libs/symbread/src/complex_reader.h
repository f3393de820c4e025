/* The dispatcher's composite reader and creator.
 *
 *   CGeneralComplexReader   one decoding job over the engines of a strategy
 *   CGeneralComplexCreator  generation stub
 *   Tables                  strategy table and symbology groups (process-wide)
 */
#ifndef SYMBREAD_COMPLEX_READER_H
#define SYMBREAD_COMPLEX_READER_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "symbread/zeq_refcount.h"

namespace ZEQBarcodeImplement {

using namespace ZEQBarcode;

using EngineMap = std::map<int, IZEQBarcode*>;
using PendingLists = std::map<int, std::vector<tagZEQBARCODE_BARCODETYPE>>;

/* Strategy code -> engines in running order; built once, never changed. */
const std::map<int, std::vector<int>>& StrategyTable();
/* The symbology groups completed as a whole (the EAN/UPC family). */
const std::vector<std::vector<int>>& SymbologyGroups();

// CreateReader in decoder.cpp makes one of these, attaches the engines and hands it out already
// holding the creator's reference. Each settable property (image, regions, charset, symbologies)
// has a busy flag and a mutex of its own, apart from the decode pair, so a new property should
// bring its own pair too.
class CGeneralComplexReader : public virtual CZEQBarcodeBase, public virtual IZEQBarcode_Reader {
public:
    CGeneralComplexReader() = default;
    ~CGeneralComplexReader() override;

    // The map can hold null engines: the decoder's Initialize stores whatever a factory gave, null
    // included, while an engine whose library did not load has no entry at all. Code that walks
    // the map has to cope with both.
    int AttachEngines(const EngineMap& engines);
    int PreDistributeTypeToReaders(int strategy, PendingLists& pending);

    int Reset() override;
    int Clear() override;
    int AssignImage(const unsigned char* pixels, int width, int height, bool rgb24,
                    bool rowsPadded) override;
    bool HasImage() override { return m_hasImage; }
    int SetROIs(const ZEQBarcodeROI* rois, unsigned int count) override;
    int GetROIs(const ZEQBarcodeROI** rois, int* count) override;
    int SetStrategy(tagZEQBARCODE_STRATEGY strategy) override;
    int SetCharset(int charset) override;
    int GetCharset() override { return m_charset; }
    int SetBarcodeTypes(const tagZEQBARCODE_BARCODETYPE* types, int count) override;
    int GetBarcodeTypeCount() override { return static_cast<int>(m_types.size()); }
    int GetBarcodeTypes(const tagZEQBARCODE_BARCODETYPE** types, int* count) override;
    int Decode() override;
    // Reads an atomic without taking a mutex, so another thread can poll it during a decode; the
    // same holds for IsDecoding.
    bool IsFinished() override { return m_finished.load(); }
    bool IsDecoding() override { return m_decoding.load(); }
    int GetResultCount() override;
    int GetResult(IZEQBarcode_Result** result, unsigned int index) override;

private:
    int CheckStrategyEngines(int strategy);
    void HandOut(const PendingLists& pending);
    void HandOver(int engine, PendingLists& pending);
    void RunEngine(int engine, IZEQBarcode_Reader* reader, PendingLists& pending);
    bool BoxInImage(const ZEQBarcodeROI& box) const;
    void StrikeFound(int type, PendingLists& pending);
    bool SeenBefore(IZEQBarcode_Result* result, bool hasBox, const ZEQBarcodeROI& box, size_t earlier);
    void ReleaseResults();

    bool m_hasImage = false;
    std::atomic<bool> m_decoding{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_decodeMutex;
    std::atomic<bool> m_imageBusy{false};
    std::mutex m_imageMutex;
    std::atomic<bool> m_roiBusy{false};
    std::mutex m_roiMutex;
    std::atomic<bool> m_charsetBusy{false};
    std::mutex m_charsetMutex;
    std::atomic<bool> m_typesBusy{false};
    std::mutex m_typesMutex;
    int32_t m_strategy = 0;
    // Starts at -1 and is returned unchanged by GetCharset, so a caller can meet a negative value
    // here and must not use it as an index unchecked.
    int32_t m_charset = -1;
    std::vector<tagZEQBARCODE_BARCODETYPE> m_types;
    std::vector<unsigned char> m_image;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_rgb24 = false;
    bool m_rowsPadded = false;
    std::vector<ZEQBarcodeROI> m_rois;
    // Counted references, so a result stays alive as long as its entry here does, whatever a
    // caller does with a reference of its own.
    std::vector<ZEQRef<IZEQBarcode_Result>> m_results;
    // Bare pointers with no count held. CreateReader passes the decoder object's own map, so the
    // readers made by one decoder point to the same engine objects, and only the entries of
    // m_engineReaders belong to this reader.
    EngineMap m_engines;
    std::map<int, ZEQRef<IZEQBarcode_Reader>> m_engineReaders;
};

// CreateCreator succeeds in handing this object out, and a caller learns from the first Generate,
// SetModuleSize, SetCharset or GetImage that generation is not available. The plain getters still
// answer from the members.
class CGeneralComplexCreator : public virtual CZEQBarcodeBase, public virtual IZEQBarcode_Creator {
public:
    CGeneralComplexCreator() = default;
    ~CGeneralComplexCreator() override = default;

    int Reset() override;
    int Clear() override;
    int Generate(const char*, int, int) override { return ZEQBARCODE_E_NOT_IMPLEMENTED; }
    // The pointer belongs to m_text: it is valid until the string changes or the creator goes, so
    // a caller that needs the text longer must copy it.
    const char* GetText() override { return m_text.c_str(); }
    int SetModuleSize(int, int) override { return ZEQBARCODE_E_NOT_IMPLEMENTED; }
    int GetValue() override { return m_value; }
    int SetCharset(int) override { return ZEQBARCODE_E_NOT_IMPLEMENTED; }
    bool IsFinished() override { return m_finished.load(); }
    bool IsGenerating() override { return m_generating.load(); }
    // The output parameters are left untouched, so a caller has to look at the return code before
    // using them.
    int GetImage(const unsigned char**, int*, int*) override { return ZEQBARCODE_E_NOT_IMPLEMENTED; }

private:
    std::atomic<bool> m_generating{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_busy1{false};
    std::atomic<bool> m_busy2{false};
    std::mutex m_mutex1, m_mutex2, m_mutex3;
    std::string m_text;
    int32_t m_value = 0;
    std::map<int, IZEQBarcode*> m_engines;
    std::map<int, ZEQRef<IZEQBarcode_Reader>> m_engineReaders;
};

} // namespace ZEQBarcodeImplement

#endif
