// What the decoding steps share.
//
//   DecoderInstance, FillReaderCache, ReadyReaders, MakeDecoderBuffer, CollectReaderResults,
//   DecodeImage, ShareReaders, RemoveDuplicateEntries, FoundSymbologies, SymbologyList, PipelineLog
#include "decode_common.h"

#include <syslog.h>

#include <cstdarg>
#include <cstring>
#include <iterator>
#include <new>

#include "register/il_engines.h"
#include "symbread/symbol_text.h"
#include "tables.h"
#include "variant_images.h"

namespace BarcodeRecognizeObject {

using namespace ZEQBarcode;

// Runs the reader side of a decode. A step takes its shared reader cache through ReadyReaders,
// which fills gaps by way of FillReaderCache. DecodeImage then hands each image to a reader,
// through MakeDecoderBuffer when the rows need converting, and CollectReaderResults appends the
// valid results to the step's holder. Outcomes travel as the holder's status. The two Remove
// functions afterwards thin out entries, one within a single holder, the other across a whole
// list. DecoderInstance gives null when no factory is registered.
IZEQBarcode *DecoderInstance() {
    auto entry = reinterpret_cast<ZEQBarcodeFactoryFn>(ilreg::barcode_factory());
    return entry ? entry() : nullptr;
}

int FillReaderCache(IZEQBarcode *decoder, const std::set<int> &strategies, ParamBarcodeReaders &cache) {
    // Strategies already cached are skipped, so a cache that holds them all succeeds even with a
    // null decoder.
    for (int s : strategies) {
        if (cache.Get(s)) continue;
        IZEQBarcode_Reader *made = nullptr;
        if (!decoder || decoder->CreateReader(&made) != 0 || !made) return REC_NOT_MADE;
        auto reader = ParamBarcodeReaders::Reader::Adopt(made);
        (void)reader->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(s));
        cache.Set(s, std::move(reader));
    }
    return REC_OK;
}

std::shared_ptr<ParamBarcodeReaders> ReadyReaders(const IProcessBase &step, IZEQBarcode *decoder,
                                                  const std::set<int> &strategies, IDataHandlerBase &holder) {
    // A missing parameter and one of another class both end as null here, and the step fails with
    // REC_FAIL.
    auto readers = std::dynamic_pointer_cast<ParamBarcodeReaders>(step.GetParamByName("BarcodeReaders"));
    if (!readers) {
        holder.SetStatus(REC_FAIL);
        return nullptr;
    }
    if (int rc = FillReaderCache(decoder, strategies, *readers)) {
        holder.SetStatus(rc);
        return nullptr;
    }
    return readers;
}

// Outputs are written only on success. *buffer must be null on entry, so a block the caller still
// holds is refused, not overwritten.
int MakeDecoderBuffer(IL_IMAGE image, unsigned char **buffer, bool *rgb24, bool *rowsPadded) {
    if (!image || !image->block || !buffer || *buffer || image->block->width == 0 || image->block->height == 0 ||
        image->block->type > 8)
        return REC_PARAM;
    const uint32_t t = image->block->type;
    // Colour types end as 24-bit type 6, the rest as gray type 3. Type 4 is converted to 6 and
    // type 1 to 3, while 3 and 6 skip the conversion.
    const bool colour = t == 2 || t == 4 || t == 5 || t == 6 || t == 8;
    IL_IMAGE work = image;
    IL_IMAGE owned = nullptr;
    if (t != 3 && t != 6) {
        owned = ConvertKeepingFlags(image, colour ? 6 : 3);
        if (!owned) return REC_NOT_MADE;
        work = owned;
    }
    // The flags are read from the working image, not the input, since a conversion may have
    // replaced it.
    const bool flip = (work->flags & IL_FLAG_BOTTOMUP) != 0;
    const bool swap = colour && (work->flags & IL_FLAG_BGR) != 0;
    if (flip || swap) {
        // The flip works in place, so an image still belonging to the caller is copied first; a
        // converted one is already ours to change.
        if (!owned) {
            owned = IL_CopyRect(work, nullptr, 0, nullptr, nullptr);
            if (!owned) return REC_NOT_MADE;
            work = owned;
        }
        // One call does both jobs: the first switch swaps the colour order, the second reverses
        // the rows. By now `owned` is always set, so the failure path can free it without a test.
        if (IL_FlipInPlace(work, swap ? 1 : 0, flip ? 1 : 0) != 0) {
            IL_FreeImage(owned);
            return REC_FAIL;
        }
    }
    // Widened before multiplying, so on a 64-bit system a product above 32 bits does not wrap:
    // 70000 x 70000 gives 4900000000 bytes.
    const size_t size = size_t(work->block->stride) * work->block->height;
    auto *block = new (std::nothrow) unsigned char[size];  // filled whole below
    if (!block) {
        if (owned) IL_FreeImage(owned);
        return REC_NOT_MADE;
    }
    std::memcpy(block, work->block->rows, size);
    *rgb24 = colour;
    *rowsPadded = (work->flags & IL_FLAG_PAD4) != 0;
    *buffer = block;
    if (owned) IL_FreeImage(owned);
    return REC_OK;
}

int CollectReaderResults(IZEQBarcode_Reader *reader, DataHandlerBarcodeData *holder) {
    if (!reader || !holder) return REC_PARAM;
    // Results are read only from a finished reader; otherwise REC_BUSY is returned and the holder
    // stays as it was.
    if (!reader->IsFinished()) return REC_BUSY;
    const int n = reader->GetResultCount();
    for (int i = 0; i < n; ++i) {
        IZEQBarcode_Result *r = nullptr;
        // One result that cannot be fetched costs only itself; the walk goes on with the next
        // index.
        if (reader->GetResult(&r, unsigned(i)) != 0 || !r) continue;
        auto held = ZEQRef<IZEQBarcode_Result>::Adopt(r);
        if (!held->IsValid()) continue;
        BarcodeEntry e;
        // The structure carries its own size; bounds are not filled in here.
        e.detail.size = sizeof(LocationDetail);
        e.result = held;
        holder->entries.push_back(std::move(e));
    }
    return REC_OK;
}

bool DecodeImage(IZEQBarcode_Reader *reader, IL_IMAGE image, DataHandlerBarcodeData &holder) {
    unsigned char *buffer = nullptr;
    bool rgb24 = image->block->type == 6, padded = (image->flags & IL_FLAG_PAD4) != 0;
    // The reader stores its own copy: rows that are already top-down gray or
    // RGB need no copy of ours in between.
    const bool asStored = image->block && image->block->width && image->block->height &&
                          (image->block->type == 3 || image->block->type == 6) &&
                          (image->flags & (IL_FLAG_BOTTOMUP | IL_FLAG_BGR)) == 0;
    const int made = asStored ? REC_OK : MakeDecoderBuffer(image, &buffer, &rgb24, &padded);
    // Without a buffer of this image the reader would decode the one before.
    if (made != REC_OK) {
        holder.SetStatus(made);
        return false;
    }
    const unsigned char *pixels = asStored ? static_cast<const unsigned char *>(image->block->rows) : buffer;
    const int assigned = reader->AssignImage(pixels, int(image->block->width), int(image->block->height), rgb24, padded);
    // Freed before the status test, so both outcomes release it. On the direct path buffer is null
    // and delete[] does nothing.
    delete[] buffer;
    if (assigned != 0) {
        holder.SetStatus(DecoderStatusToIL(assigned));
        return false;
    }
    const int st = reader->Decode();
    // -9: some engines of the strategy are missing; what the others found counts.
    const bool partial = st == ZEQBARCODE_E_PARTIAL;
    holder.SetStatus(partial ? REC_OK : DecoderStatusToIL(st));
    if (holder.GetStatus() != REC_OK) return false;
    // The holder may already carry entries, so a partial decode is judged by growth: 2 before and
    // 2 after means nothing was found, and the partial status replaces REC_OK.
    const size_t before = holder.entries.size();
    (void)CollectReaderResults(reader, &holder);
    if (partial && holder.entries.size() == before) holder.SetStatus(DecoderStatusToIL(st));
    return true;
}

int ShareReaders(IProcessBase &step, std::unordered_map<std::string, std::shared_ptr<IParamBase>> &params,
                 const std::shared_ptr<IParamBase> &param) {
    // The map entry is replaced by the same object, so readers the sub-step adds are seen by the
    // other steps sharing it. A null parameter fails the cast and goes to the base call.
    if (std::dynamic_pointer_cast<ParamBarcodeReaders>(param)) {
        params["BarcodeReaders"] = param;
        return REC_OK;
    }
    // The qualified name forces the base version. A virtual call from a step whose SetParam
    // override leads here would come straight back and never end.
    return step.IProcessBase::SetParam(param);
}

// Of equal results (symbology and text) in one holder the last one stays.
void RemoveDuplicateEntries(DataHandlerBarcodeData &d) {
    auto &v = d.entries;
    // The index advances only when nothing was erased, because erasing moves the next entry into
    // position i. With texts A, B, A of one symbology, the first A matches the third and goes,
    // leaving B, A.
    for (size_t i = 0; i < v.size();) {
        bool dup = false;
        IZEQBarcode_Result *a = v[i].result.get();
        for (size_t j = 0; a && j < v.size() && !dup; ++j) {
            IZEQBarcode_Result *b = v[j].result.get();
            // Entries without a result are neither removed nor matched, and two entries sharing
            // one result object do not count as duplicates.
            if (j == i || !b || b == a) continue;
            dup = a->GetBarcodeType() == b->GetBarcodeType() && std::strcmp(a->GetText(), b->GetText()) == 0;
        }
        if (dup)
            v.erase(v.begin() + long(i));
        else
            ++i;
    }
}

namespace {

// Edges are inclusive: a rectangle ending at 10 overlaps one starting at 10.
bool Overlap(const IL_RECT &a, const IL_RECT &b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// Null text becomes an empty string, so callers can compare and measure it freely.
std::string TextOf(IZEQBarcode_Result *r) {
    const char *t = r->GetText();
    return t ? std::string(t) : std::string();
}

bool SamePlaceOf(const IL_RECT &a, const IL_RECT &b) {
    return SamePlace(a.left, a.top, a.right, a.bottom, b.left, b.top, b.right, b.bottom);
}

// Of two EAN/UPC reads of one place, the whole symbol: a valid check digit, then more digits.
int EanUpcRank(IZEQBarcode_Result *r) {
    const std::string t = TextOf(r);
    // The 100 outweighs usual text lengths: a valid 8-digit read scores 108 and beats an invalid
    // 12-digit one with 12, while a valid 13-digit read scores 113.
    return (EanUpcCheckValid(r->GetBarcodeType(), t) ? 100 : 0) + int(t.size());
}

}  // namespace

// Flattens all holders into one list, compares each entry with those before it and only marks the
// losers. Erasing waits until the end, because the stored indexes and references must hold during
// the comparison. Entries without a result start out dropped: they are never compared, and they
// are erased too.
void RemoveOverlappingRepeats(DataHandlerList<DataHandlerBarcodeData> &list) {
    struct Ref {
        DataHandlerBarcodeData *holder;
        size_t index;
        bool dropped;
    };
    std::vector<Ref> all;
    for (const auto &d : list.entries)
        if (d)
            for (size_t i = 0; i < d->entries.size(); ++i) all.push_back({d.get(), i, !d->entries[i].result});
    auto entry = [](const Ref &r) -> const BarcodeEntry & { return r.holder->entries[r.index]; };
    for (size_t n = 0; n < all.size(); ++n) {
        if (all[n].dropped) continue;
        IZEQBarcode_Result *a = entry(all[n]).result.get();
        const IL_RECT &ra = entry(all[n]).detail.bounds;
        const int ta = a->GetBarcodeType();
        // The loop stops once entry n itself is dropped. When an earlier entry loses instead, n
        // goes on and can displace further ones. At equal rank the later entry goes.
        for (size_t k = 0; k < n && !all[n].dropped; ++k) {
            if (all[k].dropped) continue;
            IZEQBarcode_Result *b = entry(all[k]).result.get();
            const IL_RECT &rb = entry(all[k]).detail.bounds;
            const int tb = b->GetBarcodeType();
            const std::string xa = TextOf(a), xb = TextOf(b);
            // One symbol read twice: through several regions, or by engines
            // that write it differently.
            if ((ta == tb && xa == xb && Overlap(ra, rb)) || (SamePlaceOf(ra, rb) && SameSymbolText(ta, xa, tb, xb))) {
                all[n].dropped = true;
            } else if (IsEanUpc(ta) && IsEanUpc(tb) && SamePlaceOf(ra, rb)) {
                // Two EAN/UPC texts on one place: one of them is a partial read.
                if (EanUpcRank(a) > EanUpcRank(b))
                    all[k].dropped = true;
                else
                    all[n].dropped = true;
            }
        }
    }
    // Walking backwards erases higher indexes of a holder first, so the lower ones stay right:
    // with 1 and 3 dropped, 3 goes before 1.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->dropped) it->holder->entries.erase(it->holder->entries.begin() + long(it->index));
}

std::set<int> FoundSymbologies(const DataHandlerRoot &root) {
    std::set<int> found;
    // No result list counts as nothing found.
    if (!root.barcodeData) return found;
    for (const auto &d : root.barcodeData->entries) {
        if (!d) continue;
        for (const BarcodeEntry &e : d->entries)
            if (e.result && e.result->IsValid()) found.insert(e.result->GetBarcodeType());
    }
    return found;
}

std::vector<tagZEQBARCODE_BARCODETYPE> SymbologyList(const ParamBarcodeTypes::Groups &groups) {
    // Groups are appended one after another without merging, so a symbology present in two groups
    // would be listed twice.
    std::vector<tagZEQBARCODE_BARCODETYPE> list;
    for (const auto &g : groups)
        for (int s : g.second) list.push_back(static_cast<tagZEQBARCODE_BARCODETYPE>(s));
    return list;
}

void PipelineLog(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vsyslog(LOG_DEBUG, format, ap);
    va_end(ap);
}

}  // namespace BarcodeRecognizeObject
