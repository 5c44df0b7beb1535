/*
 * Inverts and turns 1-bit pages inside the caller's own buffer. Orient and Invert unpack a
 * descriptor and hand its numbers to RotateImage and InvertColors, which do the work on plain
 * values. A turn goes through a scratch buffer and reaches the caller's data only after the kernel
 * has accepted it, while inversion changes the bytes directly. Both rely on rows packed to whole
 * bytes.
 */
#include <cstring>
#include <memory>
#include <new>

#include "imgenhance.h"
#include "turn_kernels.h"

using imgenh::BitRowBytes;

namespace {

constexpr int kTurnFailed = 1;

bool IsQuarterTurn(Enh_Orient_Type kind) {
    return kind == ENH_ORIENT_ROTATE_CW || kind == ENH_ORIENT_ROTATE_CCW;
}

}  // namespace

unsigned char C_ImageEnhanceInterface::FormulateByte(unsigned long width) {
    return imgenh::LastByteMask(width);
}

int C_ImageEnhanceInterface::InvertColors(char* data, unsigned long width, unsigned long height,
                                          unsigned long bits) {
    // Grey and colour images are not inverted here.
    if (bits != 1 || width == 0 || height == 0) return 0;
    // This test comes after the one for depth and size, so null data still counts as success when
    // there is nothing to invert.
    if (data == nullptr) return 1;
    // With width 12, whole is 1, rowBytes is 2 and mask is 0xF0, so the second byte keeps only its
    // four high bits. With width 16, whole equals rowBytes and the masked step is skipped.
    const unsigned long whole = width / 8;
    const unsigned long rowBytes = BitRowBytes(width);
    const unsigned char mask = FormulateByte(width);
    auto* row = reinterpret_cast<unsigned char*>(data);
    for (unsigned long y = 0; y < height; ++y, row += rowBytes) {
        for (unsigned long k = 0; k < whole; ++k) row[k] = static_cast<unsigned char>(~row[k]);
        // Pad bits stay clear, so inverting never turns them into ink.
        if (whole < rowBytes) row[whole] = static_cast<unsigned char>(~row[whole] & mask);
    }
    return 0;
}

int C_ImageEnhanceInterface::Invert(KSImage* image, char* data, RECT* /*rect*/, int /*flag*/) {
    if (image == nullptr) return 1;
    return InvertColors(data, image->GetWidth(), image->GetHeight(), image->GetBits());
}

int C_ImageEnhanceInterface::RotateImage(char* data, unsigned long width, unsigned long height,
                                         unsigned long bits, Enh_Orient_Type kind, unsigned long* newWidth,
                                         unsigned long* newHeight, unsigned long dataBytes) {
    // The range test relies on the four supported kinds having consecutive values; mirror and flip
    // are refused here.
    if (kind < ENH_ORIENT_ROTATE_CW || kind > ENH_ORIENT_COPY) return kTurnFailed;
    // The kernels move 1-bit pixels only; other depths would come out scrambled.
    if (bits != 1) return kTurnFailed;
    if (data == nullptr || newWidth == nullptr || newHeight == nullptr) return kTurnFailed;

    // A page 10 wide and 3 high takes 2 * 3 = 6 bytes, but after a quarter turn it is 3 wide and
    // 10 high and takes 1 * 10 = 10. Hence both sizes are checked against dataBytes.
    const unsigned long outWidth = IsQuarterTurn(kind) ? height : width;
    const unsigned long outHeight = IsQuarterTurn(kind) ? width : height;
    const size_t inPitch = BitRowBytes(width);
    const size_t outPitch = BitRowBytes(outWidth);
    size_t inBytes = 0;
    size_t outBytes = 0;
    if (__builtin_mul_overflow(inPitch, static_cast<size_t>(height), &inBytes) ||
        __builtin_mul_overflow(outPitch, static_cast<size_t>(outHeight), &outBytes))
        return kTurnFailed;
    // The turned rows are written back over the caller's buffer.
    if (inBytes > dataBytes || outBytes > dataBytes) return kTurnFailed;

    // Turning directly in the buffer would overwrite source rows that are still to be read. A
    // failed allocation becomes a return code, with the data still unchanged.
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[outBytes == 0 ? 1 : outBytes]);
    if (!scratch) return kTurnFailed;

    const imgenh::TurnSource src{reinterpret_cast<const uint8_t*>(data), inPitch, height, 0, 0, width, height};
    int refused = kTurnFailed;
    switch (kind) {
    case ENH_ORIENT_ROTATE_CW: refused = imgenh::TurnQuarterClockwise(src, outPitch, scratch.get()); break;
    case ENH_ORIENT_ROTATE_CCW: refused = imgenh::TurnQuarterCounterClockwise(src, outPitch, scratch.get()); break;
    case ENH_ORIENT_ROTATE_180: refused = imgenh::TurnHalf(src, outPitch, scratch.get()); break;
    // Only ENH_ORIENT_COPY gets here, because the range test above has removed the other values.
    default: refused = imgenh::CopyBits(src, outPitch, scratch.get()); break;
    }
    if (refused != 0) return kTurnFailed;

    // Just outBytes are replaced: if the turned image is smaller, the rest of the buffer keeps its
    // old bytes. The new dimensions are stored on success only.
    std::memcpy(data, scratch.get(), outBytes);
    *newWidth = outWidth;
    *newHeight = outHeight;
    return 0;
}

int C_ImageEnhanceInterface::Orient(KSImage* source, Enh_Orient_Type kind, KSImage** result, char* data,
                                    unsigned long dataBytes) {
    if (result == nullptr) return kTurnFailed;
    // The caller always receives a descriptor to delete, even after a failure.
    auto* turned = new (std::nothrow) KSImage;
    *result = turned;
    if (turned == nullptr || source == nullptr) return kTurnFailed;

    unsigned long width = 0;
    unsigned long height = 0;
    const int status = RotateImage(data, source->GetWidth(), source->GetHeight(), source->GetBits(), kind,
                                   &width, &height, dataBytes);
    // After a failure the new descriptor keeps the zeros from its constructor, so callers must
    // look at the status and not at the pointer.
    if (status == 0) {
        turned->SetWidth(static_cast<unsigned int>(width));
        turned->SetHeight(static_cast<unsigned int>(height));
        turned->SetBits(source->GetBits());
        // A quarter turn exchanges the axes, and with them the resolutions.
        if (IsQuarterTurn(kind))
            turned->SetResolution(source->GetYResolution(), source->GetXResolution());
        else
            turned->SetResolution(source->GetXResolution(), source->GetYResolution());
    }
    return status;
}
