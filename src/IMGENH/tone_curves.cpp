/*
 * Builds 256-entry tone tables and applies them to pixel bytes in place. The gamma, contrast and
 * brightness curves each fill a whole table; CurveFromBC shifts a finished contrast table, and
 * CurveFromBCG joins that to a gamma table by lookup. The Apply methods then replace bytes by
 * their table entries, with one table for grey data or one for each byte of a three-byte pixel.
 */
#include <cmath>
#include <cstdint>

#include "imgenhance.h"

namespace {

// A tone level from a computed value: truncated toward zero and held to
// 0..255, so steep or inverted curves saturate instead of wrapping.
unsigned char ToLevel(double v) {
    // Both bounds must be tested before the cast, since converting a double outside the target's
    // range is undefined.
    if (!(v > 0.0)) return 0;  // also NaN
    if (v >= 255.0) return 255;
    return static_cast<unsigned char>(v);
}

}  // namespace

void C_ImageEnhanceInterface::CurveFromGamma(unsigned char* lut, double gamma) {
    if (lut == nullptr) return;
    // The divisor is 256, so even gamma 1 keeps the top entry at 254.
    for (int i = 0; i < 256; ++i) lut[i] = ToLevel(std::pow(i / 256.0, gamma) * 255.0);
}

void C_ImageEnhanceInterface::CurveFromContrast(unsigned char* lut, double contrast) {
    if (lut == nullptr) return;
    // For contrast 50, b is 47.5: inputs up to 47 give 0, inputs from 175 give 255, and those
    // between rise by about 2 a step. At 100 both limits meet at 95, so the vanishing divisor is
    // never used.
    const double c = contrast;
    const double b = 0.95 * c;
    for (int i = 0; i < 256; ++i) {
        if (c > 0.0) {
            if (i < b)
                lut[i] = 0;
            else if (i >= 255 - 1.6 * c)
                lut[i] = 255;
            else
                lut[i] = ToLevel((i - b) * 255.0 / (255 - 2.55 * c));
        } else {
            // Contrast -50 halves the slope and lifts the start: 0 becomes 47 and 255 becomes 175.
            lut[i] = ToLevel(i * (1 + 0.01 * c) - b);
        }
    }
}

void C_ImageEnhanceInterface::CurveFromBrightness(unsigned char* lut, double brightness) {
    if (lut == nullptr) return;
    for (int i = 0; i < 256; ++i) lut[i] = ToLevel(i + brightness);
}

void C_ImageEnhanceInterface::CurveFromBC(unsigned char* lut, int brightness, int contrast) {
    if (lut == nullptr) return;
    CurveFromContrast(lut, static_cast<double>(contrast));
    for (int i = 0; i < 256; ++i) {
        // The 64-bit sum cannot overflow, however large brightness is. Contrast has already been
        // clamped, so with brightness -20 its saturated 255 entries all become 235.
        const int64_t v = static_cast<int64_t>(lut[i]) + brightness;
        lut[i] = v >= 255 ? 255 : v <= 0 ? 0 : static_cast<unsigned char>(v);
    }
}

void C_ImageEnhanceInterface::CurveFromBCG(unsigned char* lut, int brightness, int contrast, double gamma) {
    if (lut == nullptr) return;
    unsigned char bc[256];
    unsigned char g[256];
    CurveFromBC(bc, brightness, contrast);
    CurveFromGamma(g, gamma);
    // Gamma acts on the input first, then brightness and contrast on its result.
    for (int i = 0; i < 256; ++i) lut[i] = bc[g[i]];
}

void C_ImageEnhanceInterface::ApplyGrayLUT(unsigned long rows, unsigned long rowBytes, char* data,
                                           unsigned char* lut) {
    if (data == nullptr || lut == nullptr) return;
    // Row padding is part of rowBytes and goes through the table as well.
    auto* p = reinterpret_cast<unsigned char*>(data);
    const unsigned long count = rows * rowBytes;
    for (unsigned long k = 0; k < count; ++k) p[k] = lut[p[k]];
}

void C_ImageEnhanceInterface::ApplyRGBLUT(unsigned long rows, unsigned long rowBytes, char* data,
                                          unsigned char* lut0, unsigned char* lut1, unsigned char* lut2) {
    if (data == nullptr || lut0 == nullptr || lut1 == nullptr || lut2 == nullptr) return;
    // With rowBytes 32 this gives 10 pixels, and the last 2 bytes of the row stay as they are.
    const unsigned long pixels = rowBytes / 3;
    for (unsigned long r = 0; r < rows; ++r) {
        auto* p = reinterpret_cast<unsigned char*>(data) + r * rowBytes;
        for (unsigned long k = 0; k < pixels; ++k, p += 3) {
            p[0] = lut0[p[0]];
            p[1] = lut1[p[1]];
            p[2] = lut2[p[2]];
        }
    }
}
