/*
 * Stores and returns an image's width, height, bit depth and resolutions as plain 32-bit numbers,
 * without range checks and without any link to the pixel data, so copying or deleting a descriptor
 * leaves the image buffer alone.
 */
#include "imgenhance.h"

// Adding a field or a virtual method changes this size and stops the build.
static_assert(sizeof(KSImage) == 24, "six 32-bit fields");

KSImage::KSImage()
    : m_width(0), m_height(0), m_bits(0), m_xResolution(0), m_yResolution(0), m_kind(5) {}

KSImage::KSImage(const KSImage& other) = default;

KSImage::~KSImage() = default;

KSImage& KSImage::operator=(const KSImage& other) = default;

unsigned int KSImage::GetWidth() { return m_width; }
unsigned int KSImage::GetHeight() { return m_height; }
unsigned int KSImage::GetBits() { return m_bits; }
unsigned int KSImage::GetXResolution() { return m_xResolution; }
unsigned int KSImage::GetYResolution() { return m_yResolution; }

void KSImage::SetWidth(unsigned int width) { m_width = width; }
void KSImage::SetHeight(unsigned int height) { m_height = height; }
void KSImage::SetBits(unsigned int bits) { m_bits = bits; }

void KSImage::SetResolution(unsigned int x, unsigned int y) {
    m_xResolution = x;
    m_yResolution = y;
}
