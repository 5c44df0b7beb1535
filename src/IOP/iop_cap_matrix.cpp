/*
 * Holds the constant start data from which the model builds its software capabilities, or sets the
 * range of those the driver already reported. Each row carries an untyped data pointer, and its
 * container code decides the struct it is read as, so the two must agree. Paper and look-up table
 * rows have null data because the model builds those values in code. The row for the supported
 * capabilities must stay first, since the model takes it by index 0, and a new row also needs a
 * higher kIopCapMatrixRows.
 */
#include "iop_cap_matrix.h"

#include "iop_capabilities.h"

namespace {

constexpr uint32_t kOff[] = {0};
constexpr uint32_t kOffOn[] = {0, 1};
// These are the permitted values themselves, not positions, so gaps are allowed.
constexpr uint32_t kUnits[] = {0, 1, 5};
constexpr uint32_t kOne[] = {1};
constexpr uint32_t kXferMech[] = {0, 1, 2};
constexpr uint32_t kFileFormat[] = {2};
constexpr uint32_t kFourWays[] = {0, 1, 2, 3};

// Deliberately empty: InitCapList replaces this capability once the other ids are known.
constexpr IopEnumInit kSupportedCaps{0, 0, 0, nullptr};
constexpr IopEnumInit kIndicators{2, 1, 1, kOffOn};
constexpr IopOneValueInit kMaxFrames{1, 1};
// The count is written by hand and must match the array, because the items are later copied by
// count.
constexpr IopEnumInit kUnitsInit{3, 0, 0, kUnits};
// The order is minimum, maximum, step, default, current, here 25 to 400 in steps of 1, starting at
// 100. IopRange starts with the maximum instead, so the model swaps the first two.
constexpr IopRangeInit kScaling{25, 400, 1, 100, 100};
constexpr IopEnumInit kBitDepth{1, 1, 1, kOne};
// Shared by many rows, so a change here changes all of them.
constexpr IopEnumInit kOffOnOff{2, 0, 0, kOffOn};
constexpr IopRangeInit kBrightness{0, 33, 1, 17, 17};
constexpr IopRangeInit kContrast{0, 255, 1, 128, 128};
constexpr IopRangeInit kGamma{0, 33, 1, 17, 17};
constexpr IopEnumInit kImageClass{1, 0, 0, kOff};
constexpr IopOneValueInit kXferCount{0xFFFFFFFFu, 0xFFFFFFFFu};
constexpr IopEnumInit kXferMechInit{3, 0, 0, kXferMech};
// A single permitted value, which is therefore current and default as well.
constexpr IopEnumInit kFileFormatInit{1, 2, 2, kFileFormat};
// Starts at the top of its range, while the shadow entry below starts at the bottom.
constexpr IopRangeInit kHighlight{0, 255, 1, 255, 255};
constexpr IopRangeInit kShadow{0, 255, 1, 0, 0};
// Borrows the transfer mechanism items 0, 1, 2, so editing that array changes this capability too.
// Current comes before default in the struct: it starts at 1 and resets to 0.
constexpr IopEnumInit kDuplex{3, 1, 0, kXferMech};
constexpr IopOneValueInit kKFactor{4, 4};
// Used by the binding edge, orientation and rotation rows.
constexpr IopEnumInit kFourWaysInit{4, 0, 0, kFourWays};
constexpr IopOneValueInit kZero{0, 0};
constexpr IopOneValueInit kMinHeight{70, 70};
constexpr IopOneValueInit kMinWidth{55, 55};

}  // namespace

// Every row has flags 0 and item type 6.
const IopCapMatrixRow IOPCAPMATRIX[kIopCapMatrixRows] = {
    {IOP_CAP_SUPPORTEDCAPS, 7, 6, 0, 0, &kSupportedCaps},
    {IOP_CAP_INDICATORS, 2, 6, 0, 0, &kIndicators},
    {IOP_ICAP_MAXFRAMES, 1, 6, 0, 0, &kMaxFrames},
    {IOP_ICAP_UNITS, 2, 6, 0, 0, &kUnitsInit},
    {IOP_ICAP_XSCALING, 3, 6, 0, 0, &kScaling},
    {IOP_ICAP_YSCALING, 3, 6, 0, 0, &kScaling},
    {IOP_ICAP_BITDEPTH, 2, 6, 0, 0, &kBitDepth},
    {IOP_ICAP_BITORDER, 2, 6, 0, 0, &kOffOnOff},
    {IOP_ICAP_BRIGHTNESS, 3, 6, 0, 0, &kBrightness},
    {IOP_ICAP_CONTRAST, 3, 6, 0, 0, &kContrast},
    {IOP_ICAP_GAMMA, 3, 6, 0, 0, &kGamma},
    {IOP_CAP_IMAGECLASS, 2, 6, 0, 0, &kImageClass},
    {IOP_CAP_FLIP, 2, 6, 0, 0, &kOffOnOff},
    {IOP_CAP_MIRROR, 2, 6, 0, 0, &kOffOnOff},
    {IOP_CAP_MASTERCURVE, 6, 6, 0, 0, nullptr},
    {IOP_CAP_INVERT, 2, 6, 0, 0, &kOffOnOff},
    {IOP_CAP_TEXTENHANCE, 2, 6, 0, 0, &kOffOnOff},
    {IOP_CAP_COLORMATCH, 2, 6, 0, 0, &kOffOnOff},
    {IOP_CAP_XFERCOUNT, 1, 6, 0, 0, &kXferCount},
    {IOP_ICAP_XFERMECH, 2, 6, 0, 0, &kXferMechInit},
    {IOP_ICAP_IMAGEFILEFORMAT, 2, 6, 0, 0, &kFileFormatInit},
    {IOP_ICAP_HIGHLIGHT, 3, 6, 0, 0, &kHighlight},
    {IOP_ICAP_SHADOW, 3, 6, 0, 0, &kShadow},
    {IOP_CAP_PAPER, 5, 6, 1, 0, nullptr},
    {IOP_CAP_REDCURVE, 6, 6, 0, 0, nullptr},
    {IOP_CAP_GREENCURVE, 6, 6, 0, 0, nullptr},
    {IOP_CAP_BLUECURVE, 6, 6, 0, 0, nullptr},
    {IOP_CAP_DUPLEX, 2, 6, 0, 0, &kDuplex},
    {IOP_ICAP_CCITTKFACTOR, 1, 6, 0, 0, &kKFactor},
    {IOP_CAP_BINDINGEDGE, 2, 6, 0, 0, &kFourWaysInit},
    {IOP_CAP_AUTOORIENTATION, 2, 6, 0, 0, &kOffOnOff},
    {IOP_CAP_ENABLEDSUIONLY, 1, 6, 0, 0, &kZero},
    {IOP_CAP_CUSTOMDSDATA, 1, 6, 0, 0, &kZero},
    {IOP_ICAP_MINIMUMHEIGHT, 1, 6, 1, 0, &kMinHeight},
    {IOP_ICAP_MINIMUMWIDTH, 1, 6, 1, 0, &kMinWidth},
    {IOP_ICAP_ORIENTATION, 2, 6, 0, 0, &kFourWaysInit},
    {IOP_ICAP_ROTATION, 2, 6, 0, 0, &kFourWaysInit},
    {IOP_CAP_PREVIEWAFTERSCAN, 2, 6, 0, 0, &kOffOnOff},
};
