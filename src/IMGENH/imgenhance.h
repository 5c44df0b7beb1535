// imgenhance.so: the image descriptor KSImage and C_ImageEnhanceInterface,
// tone tables, inversion and quarter/half turns of 1-bit pages, and the
// colour-matching and text-enhancement entry points.
//
// The interface holds no state: one object serves any number of threads.
// 1-bit image data: rows follow each other without gaps, ceil(width / 8)
// bytes each, the leftmost pixel in the most significant bit.
#pragma once

#include <cstdint>

#include "qf_export.h"

// Win32 records that the interface only passes by pointer.
struct tagRECT;
typedef tagRECT RECT;
struct tagPALETTEENTRY;
typedef tagPALETTEENTRY PALETTEENTRY;

// Plain descriptor of an image in memory.
class QF_EXPORT KSImage {
public:
    KSImage();
    KSImage(const KSImage& other);
    ~KSImage();
    KSImage& operator=(const KSImage& other);

    unsigned int GetWidth();
    unsigned int GetHeight();
    unsigned int GetBits();
    unsigned int GetXResolution();
    unsigned int GetYResolution();
    void SetWidth(unsigned int width);
    void SetHeight(unsigned int height);
    void SetBits(unsigned int bits);
    void SetResolution(unsigned int x, unsigned int y);

private:
    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_bits;
    uint32_t m_xResolution;
    uint32_t m_yResolution;
    uint32_t m_kind;  // always 5; nothing reads it
};

// Orientation steps; RotateImage carries out 4 to 7 on 1-bit images.
enum Enh_Orient_Type : int32_t {
    ENH_ORIENT_NONE = 0,
    ENH_ORIENT_MIRROR = 1,
    ENH_ORIENT_FLIP = 2,
    ENH_ORIENT_NONE2 = 3,
    ENH_ORIENT_ROTATE_CW = 4,
    ENH_ORIENT_ROTATE_CCW = 5,
    ENH_ORIENT_ROTATE_180 = 6,
    ENH_ORIENT_COPY = 7,
};

// Device whose colour profile is meant.
enum Enh_Device_Type : int32_t {
    ENH_DEVICE_SCANNER = 1,
    ENH_DEVICE_MONITOR = 2,
};

class QF_EXPORT C_ImageEnhanceInterface {
public:
    C_ImageEnhanceInterface();
    C_ImageEnhanceInterface(const C_ImageEnhanceInterface& other);
    C_ImageEnhanceInterface& operator=(const C_ImageEnhanceInterface& other);
    virtual ~C_ImageEnhanceInterface();
    virtual int InitImageEnhanceInterface();

    // Tone tables: 256 bytes, entry i the output level for input level i.
    void CurveFromGamma(unsigned char* lut, double gamma);
    void CurveFromContrast(unsigned char* lut, double contrast);
    void CurveFromBrightness(unsigned char* lut, double brightness);
    void CurveFromBC(unsigned char* lut, int brightness, int contrast);
    void CurveFromBCG(unsigned char* lut, int brightness, int contrast, double gamma);
    void ApplyGrayLUT(unsigned long rows, unsigned long rowBytes, char* data, unsigned char* lut);
    void ApplyRGBLUT(unsigned long rows, unsigned long rowBytes, char* data, unsigned char* lut0,
                     unsigned char* lut1, unsigned char* lut2);

    // Inversion of 1-bit images (other depths are left alone); rect and
    // flag are not used. 0 success, 1 bad arguments.
    int Invert(KSImage* image, char* data, RECT* rect, int flag);
    int InvertColors(char* data, unsigned long width, unsigned long height, unsigned long bits);
    // Mask of the valid pixel bits in the last byte of a 1-bit row.
    unsigned char FormulateByte(unsigned long width);

    // Turns 1-bit data in place. dataBytes is the capacity of the caller's
    // buffer: a quarter turn needs ceil(height / 8) * width bytes, which can
    // exceed the source's ceil(width / 8) * height. 0 success, 1 failure
    // (data unchanged). Orient always stores a new descriptor in *result,
    // which the caller deletes.
    int Orient(KSImage* source, Enh_Orient_Type kind, KSImage** result, char* data,
               unsigned long dataBytes);
    int RotateImage(char* data, unsigned long width, unsigned long height, unsigned long bits,
                    Enh_Orient_Type kind, unsigned long* newWidth, unsigned long* newHeight,
                    unsigned long dataBytes);

    // Text enhancement: 8-bit grey rows into 1-bit rows (a plain threshold
    // in this build, 1 for levels of 128 and up).
    int StartClarivo(char* deviceName);
    int ProcessClarivo(unsigned char* source, unsigned char* target, long width, long rows);
    void EndClarivo();

    // Colour matching: no colour engine in this build; opening and
    // profiles fail (1), matching leaves the data as they are.
    int OpenTintwell(char* deviceName);
    int InitProfiles(Enh_Device_Type source, Enh_Device_Type target, int flag);
    int ColorMatching(unsigned char* data, unsigned long pixelsPerRow, unsigned long rows,
                      unsigned long rowBytes);
    int DisposeProfiles();
    int CloseTintwell();

    // Scaling is not available: 1, and *result is set to null.
    int Scale(KSImage* source, KSImage** result, unsigned long width, unsigned long height,
              int flag);
    // Fills a grey ramp of 2^bits entries for 1, 4 and 8 bits; nothing otherwise.
    void GetPalette(KSImage* image, PALETTEENTRY* palette);
    void SetMonitorProfile(unsigned int kind, const char* fileName);
};
