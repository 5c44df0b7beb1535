// Command blocks and data as the driver builds them, and a small runner for
// the emulated scanner's device model.
#pragma once

#include <cstdint>
#include <vector>

#include "aspi/scanner_emulator.h"

namespace qfemutest {

// Packs one command into a request for the emulated scanner and turns its outcome into a plain
// value that a test can compare. The small builders supply the command blocks and the data that
// goes with them, with numbers wider than a byte stored high byte first. Send passes both to the
// emulator, then copies status, sense fields and delivered bytes into a Reply. Device state stays
// in the emulator, so the caller keeps the order of units, window, scan and read.
struct Reply {
    uint8_t status = 0;
    uint32_t transferred = 0;
    bool phaseError = false;
    bool hang = false;
    uint8_t key = 0, asc = 0, ascq = 0;
    bool ili = false;
    uint32_t information = 0;
    std::vector<uint8_t> data;
};

// The data direction follows from out: with bytes in it the command sends data and inLength is
// ignored, while an empty out makes it data in, even for a command that moves nothing.
inline Reply Send(qfemu::ScannerEmulator& scanner, std::vector<uint8_t> cdb, std::vector<uint8_t> out = {},
                 uint32_t inLength = 0) {
    qfemu::TargetRequest request;
    request.cdb = cdb.data();
    request.cdbLength = static_cast<uint8_t>(cdb.size());
    // The 0xEE fill makes a byte that is counted as transferred but never written stand out from a
    // genuine zero.
    std::vector<uint8_t> buffer = out.empty() ? std::vector<uint8_t>(inLength, 0xEE) : out;
    request.data = buffer.empty() ? nullptr : buffer.data();
    request.dataLength = static_cast<uint32_t>(buffer.size());
    request.phase = out.empty() ? qfemu::DataPhase::In : qfemu::DataPhase::Out;
    scanner.Execute(request);
    Reply reply;
    reply.status = request.status;
    reply.transferred = request.transferred;
    reply.phaseError = request.phaseError;
    reply.hang = request.hang;
    // Sense is decoded only on CHECK CONDITION (0x02); otherwise key, asc, ascq, ili and
    // information keep their zeros.
    if (request.status == 0x02) {
        // Byte 2 holds the key in its low four bits and ILI in bit 5, so 0x20 means key 0 with ILI
        // set.
        reply.key = request.sense[2] & 0x0F;
        reply.ili = (request.sense[2] & 0x20) != 0;
        reply.asc = request.sense[12];
        reply.ascq = request.sense[13];
        reply.information = uint32_t(request.sense[3]) << 24 | uint32_t(request.sense[4]) << 16 |
                            uint32_t(request.sense[5]) << 8 | request.sense[6];
    }
    if (out.empty()) reply.data.assign(buffer.begin(), buffer.begin() + request.transferred);
    return reply;
}

// The caller provides four writable bytes at p; 3408 (0x0D50) is stored as 00 00 0D 50.
inline void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// CDBs of the command set.
inline std::vector<uint8_t> TestUnitReady() { return {0x00, 0, 0, 0, 0, 0}; }
inline std::vector<uint8_t> Inquiry() { return {0x12, 0, 0, 0, 36, 0}; }
inline std::vector<uint8_t> InquiryVendorPage() { return {0x12, 0x01, 0xF0, 0, 30, 0}; }
inline std::vector<uint8_t> ModeSelect() { return {0x15, 0x10, 0, 0, 12, 0}; }
inline std::vector<uint8_t> ReserveUnit() { return {0x16, 0, 0, 0, 0, 0}; }
inline std::vector<uint8_t> ReleaseUnit() { return {0x17, 0, 0, 0, 0, 0}; }
inline std::vector<uint8_t> Scan() { return {0x1B, 0, 0, 0, 1, 0}; }
inline std::vector<uint8_t> SendDiagnostic() { return {0x1D, 0x04, 0, 0, 0, 0}; }
inline std::vector<uint8_t> SetWindow() { return {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}; }
inline std::vector<uint8_t> GetWindow() { return {0x25, 0x01, 0, 0, 0, 0, 0, 0, 52, 0}; }
// The length takes three bytes, so 0x100000 becomes 10 00 00 and bits above 0xFFFFFF are dropped.
inline std::vector<uint8_t> ReadImage(uint32_t length) {
    return {0x28, 0, 0x00, 0, 0, 0, uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), 0};
}
inline std::vector<uint8_t> ReadImageSize() { return {0x28, 0, 0x80, 0, 0, 0, 0, 0, 16, 0}; }
inline std::vector<uint8_t> ReadPageStatus() { return {0x28, 0, 0x81, 0, 0, 0, 0, 0, 1, 0}; }
inline std::vector<uint8_t> ObjectPositionUnload() { return {0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
inline std::vector<uint8_t> VendorStatus() { return {0xD5, 0, 0x20, 0, 20, 0}; }
inline std::vector<uint8_t> VendorModePage() { return {0xD6, 0x10, 0, 0, 20, 0}; }
inline std::vector<uint8_t> VendorStop() { return {0xD8, 0, 0, 0, 0, 0}; }
inline std::vector<uint8_t> ClipWindowCdb() { return {0xE4, 0, 0, 0, 0, 0, 0, 0, 52, 0}; }

// Measurement units page with a divisor.
inline std::vector<uint8_t> UnitsData(uint16_t divisor) {
    std::vector<uint8_t> d(12, 0);
    // The page follows a 4-byte header: code 0x03, then length 6, which gives 4 + 2 + 6 = 12
    // bytes.
    d[4] = 0x03;
    d[5] = 0x06;
    d[8] = uint8_t(divisor >> 8);
    d[9] = uint8_t(divisor);
    return d;
}

struct WindowSpec {
    uint16_t xres = 400, yres = 400;
    uint32_t left = 0, top = 0, width = 3408, length = 4400;
    uint8_t brightness = 17, threshold = 17, contrast = 128, composition = 0, bpp = 1;
    uint8_t reverse = 0x00;
    uint8_t vendorA = 3, vendorB = 0, vendorC = 9;
};

// Window data as the driver builds it (52 bytes).
inline std::vector<uint8_t> WindowData(const WindowSpec& w) {
    std::vector<uint8_t> d(52, 0);
    // The descriptor's length excludes the 8-byte header: 8 + 44 = 52.
    d[7] = 44;
    d[10] = uint8_t(w.xres >> 8);
    d[11] = uint8_t(w.xres);
    d[12] = uint8_t(w.yres >> 8);
    d[13] = uint8_t(w.yres);
    PutBe32(&d[14], w.left);
    PutBe32(&d[18], w.top);
    PutBe32(&d[22], w.width);
    PutBe32(&d[26], w.length);
    d[30] = w.brightness;
    d[31] = w.threshold;
    d[32] = w.contrast;
    d[33] = w.composition;
    d[34] = w.bpp;
    d[37] = w.reverse;
    d[48] = w.vendorA;
    d[49] = w.vendorB;
    d[50] = w.vendorC;
    return d;
}

// Vendor mode page data: flags and page count.
inline std::vector<uint8_t> ModePageData(uint8_t flags, uint16_t pages) {
    std::vector<uint8_t> d(20, 0);
    // Page code 0x33 with length 14 after a 4-byte header: 4 + 2 + 14 = 20.
    d[4] = 0x33;
    d[5] = 0x0E;
    d[10] = flags;
    d[12] = uint8_t(pages >> 8);
    d[13] = uint8_t(pages);
    return d;
}

// Uses the same offsets as WindowData for the area but leaves resolutions and descriptor length
// zero.
inline std::vector<uint8_t> ClipData(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
    std::vector<uint8_t> d(52, 0);
    PutBe32(&d[14], left);
    PutBe32(&d[18], top);
    PutBe32(&d[22], width);
    PutBe32(&d[26], height);
    d[37] = 0x80;
    return d;
}

// A plain frame: white with a black square in its top-left quarter.
inline qfemu::FilmFrame SquareFrame(uint32_t width = 200, uint32_t height = 200, uint32_t dpi = 100) {
    qfemu::FilmFrame f;
    f.width = width;
    f.height = height;
    f.dpi = dpi;
    f.grey.assign(size_t(width) * height, 255);
    // Halves round down, so a 5-pixel side gets 2 black pixels.
    for (uint32_t y = 0; y < height / 2; ++y)
        for (uint32_t x = 0; x < width / 2; ++x) f.grey[size_t(y) * width + x] = 0;
    return f;
}

}  // namespace qfemutest
