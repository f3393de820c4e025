// What the decoding steps share: the decoder instance, the reader cache, the
// buffer a reader is given, one decode of one image and the collection of
// its results.
//
//   DecoderInstance        the dispatcher's process-wide decoder, or null
//   FillReaderCache        one reader per strategy, made on first need
//   ReadyReaders           a step's reader cache, filled
//   MakeDecoderBuffer      a top-down red-green-blue copy of an image's rows
//   CollectReaderResults   the valid results of a finished decode as entries
//   DecodeImage            buffer, AssignImage, Decode, status, collection
//   ShareReaders           a reader cache shared with a sub-step
//   RemoveDuplicateEntries the last of equal entries kept
//   RemoveOverlappingRepeats one symbol read through several regions or engines kept once
//   FoundSymbologies       the symbologies some entry of the run holds
//   SymbologyList          every symbology of a "BarcodeTypes" value
//   PipelineLog            a line in the system log
#pragma once

#include <set>
#include <vector>

#include "params.h"
#include "process_base.h"
#include "zuvedezo.h"

namespace BarcodeRecognizeObject {

ZEQBarcode::IZEQBarcode *DecoderInstance();

// REC_OK, or -1 when a reader cannot be made (readers made so far stay).
int FillReaderCache(ZEQBarcode::IZEQBarcode *decoder, const std::set<int> &strategies, ParamBarcodeReaders &cache);

// The step's "BarcodeReaders" cache, filled for `strategies`; null, with the
// failure set on `holder`, when it is missing or a reader cannot be made.
std::shared_ptr<ParamBarcodeReaders> ReadyReaders(const IProcessBase &step, ZEQBarcode::IZEQBarcode *decoder,
                                                  const std::set<int> &strategies, IDataHandlerBase &holder);

// *buffer: a new[] block of stride x height bytes (the caller frees it).
int MakeDecoderBuffer(IL_IMAGE image, unsigned char **buffer, bool *rgb24, bool *rowsPadded);

int CollectReaderResults(ZEQBarcode::IZEQBarcode_Reader *reader, DataHandlerBarcodeData *holder);

// Decodes one image with the reader; the holder's status is the mapped
// decoder status (or the failure that kept the decode from running). True
// when results were collected into the holder.
bool DecodeImage(ZEQBarcode::IZEQBarcode_Reader *reader, IL_IMAGE image, DataHandlerBarcodeData &holder);

// SetParam of the decoding sub-steps: a reader cache is shared (the object
// itself takes the place of the own entry), anything else is assigned.
int ShareReaders(IProcessBase &step, std::unordered_map<std::string, std::shared_ptr<IParamBase>> &params,
                 const std::shared_ptr<IParamBase> &param);

// Of entries with equal symbology and text in the holder the last one stays.
void RemoveDuplicateEntries(DataHandlerBarcodeData &data);

// One symbol read twice, through several regions or by engines that write it
// differently, is one entry: the later one goes (same symbology and text on
// overlapping bounds, or equal normalised text on one place). Of two EAN/UPC
// reads of one place the whole symbol stays (valid check digit, more digits).
// Equal symbols at different places all stay.
void RemoveOverlappingRepeats(DataHandlerList<DataHandlerBarcodeData> &list);

std::set<int> FoundSymbologies(const DataHandlerRoot &root);
std::vector<ZEQBarcode::tagZEQBARCODE_BARCODETYPE> SymbologyList(const ParamBarcodeTypes::Groups &groups);

void PipelineLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace BarcodeRecognizeObject
