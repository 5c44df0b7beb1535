// Colour matching and text enhancement. No colour engine ships with this
// build, so colour matching reports failure and leaves data untouched; text
// enhancement reduces grey rows to 1-bit rows with a fixed threshold so its
// caller never copies back an unwritten buffer.
#include <cstring>

#include "imgenhance.h"

namespace {

constexpr int kNotAvailable = 1;
constexpr unsigned char kThreshold = 128;

}  // namespace

int C_ImageEnhanceInterface::StartClarivo(char* /*deviceName*/) { return 0; }

int C_ImageEnhanceInterface::ProcessClarivo(unsigned char* source, unsigned char* target, long width, long rows) {
    if (width <= 0 || rows <= 0) return 0;
    if (source == nullptr || target == nullptr) return 1;
    const unsigned long w = static_cast<unsigned long>(width);
    const unsigned long outPitch = (w + 7) / 8;
    for (long r = 0; r < rows; ++r) {
        const unsigned char* in = source + static_cast<unsigned long>(r) * w;
        unsigned char* out = target + static_cast<unsigned long>(r) * outPitch;
        std::memset(out, 0, outPitch);
        for (unsigned long x = 0; x < w; ++x) {
            if (in[x] >= kThreshold) out[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
        }
    }
    return 0;
}

void C_ImageEnhanceInterface::EndClarivo() {}

int C_ImageEnhanceInterface::OpenTintwell(char* /*deviceName*/) { return kNotAvailable; }

int C_ImageEnhanceInterface::InitProfiles(Enh_Device_Type /*source*/, Enh_Device_Type /*target*/, int /*flag*/) {
    return kNotAvailable;
}

int C_ImageEnhanceInterface::ColorMatching(unsigned char* /*data*/, unsigned long /*pixelsPerRow*/,
                                           unsigned long /*rows*/, unsigned long /*rowBytes*/) {
    return 0;
}

int C_ImageEnhanceInterface::DisposeProfiles() { return kNotAvailable; }

int C_ImageEnhanceInterface::CloseTintwell() { return kNotAvailable; }

int C_ImageEnhanceInterface::Scale(KSImage* /*source*/, KSImage** result, unsigned long /*width*/,
                                   unsigned long /*height*/, int /*flag*/) {
    if (result != nullptr) *result = nullptr;
    return kNotAvailable;
}

void C_ImageEnhanceInterface::GetPalette(KSImage* image, PALETTEENTRY* palette) {
    if (image == nullptr || palette == nullptr) return;
    const unsigned int bits = image->GetBits();
    if (bits != 1 && bits != 4 && bits != 8) return;
    // Entries are four bytes: red, green, blue, flags.
    const unsigned int count = 1u << bits;
    auto* entry = reinterpret_cast<unsigned char*>(palette);
    for (unsigned int i = 0; i < count; ++i, entry += 4) {
        const auto level = static_cast<unsigned char>(i * 255 / (count - 1));
        entry[0] = level;
        entry[1] = level;
        entry[2] = level;
        entry[3] = 0;
    }
}

void C_ImageEnhanceInterface::SetMonitorProfile(unsigned int /*kind*/, const char* /*fileName*/) {}
