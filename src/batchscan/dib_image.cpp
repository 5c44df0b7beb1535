/*
 * Converts a device-independent bitmap, held in one block as header, colour table and pixel rows,
 * into a QImage with its own pixels. DibToImage does the work on plain memory; GlobalDibToImage
 * locks a global handle around it, and TakeGlobalDib also frees the handle. A block whose layout
 * cannot be read gives a null image, so callers test for that.
 */
#include "dib_image.h"

#include <cstring>

#include "page_files.h"
#include "win32/global_memory.h"

namespace batchscan {

QImage DibToImage(const uint8_t* dib, size_t size) {
    DibLayout layout;
    if (!ReadDibLayout(dib, size, &layout)) return QImage();
    QImage::Format format = QImage::Format_Invalid;
    switch (layout.bitCount) {
    case 1: format = QImage::Format_Mono; break;
    case 8: format = QImage::Format_Indexed8; break;
    case 24: format = QImage::Format_RGB888; break;
    case 32: format = QImage::Format_RGB32; break;
    default: break;
    }
    const int rows = layout.height < 0 ? -layout.height : layout.height;
    const uint8_t* table = dib + kDibInfoHeaderSize;
    const uint8_t* bits = table + layout.tableSize;
    if (format == QImage::Format_Invalid) {
        // 4 and 16 bits: through 32-bit pixels.
        QImage image(layout.width, rows, QImage::Format_RGB32);
        for (int y = 0; y < rows; ++y) {
            // A positive height means the bottom row is stored first: with 10 rows, y = 0 reads
            // stored row 9. With height -10 it reads row 0.
            const uint8_t* row = bits + static_cast<size_t>(layout.height < 0 ? y : rows - 1 - y) * layout.stride;
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < layout.width; ++x) {
                if (layout.bitCount == 4) {
                    // The high four bits are the left pixel: a byte 0x3A gives index 3, then 10.
                    const int index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
                    const uint8_t* c = table + index * 4;
                    out[x] = qRgb(c[2], c[1], c[0]);
                } else {
                    const unsigned v = row[x * 2] | (row[x * 2 + 1] << 8);
                    // Five bits per channel, the top bit ignored; 31 scales to 255 and 16 to 131.
                    out[x] = qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
                }
            }
        }
        return image;
    }
    QImage image(layout.width, rows, format);
    if (image.isNull()) return image;
    if (layout.tableSize) {
        QList<QRgb> colours;
        for (uint32_t i = 0; i < layout.tableSize / 4; ++i) {
            const uint8_t* c = table + i * 4;
            colours.append(qRgb(c[2], c[1], c[0]));
        }
        image.setColorTable(colours);
    }
    // The smaller of the two row lengths, so that the copy overruns neither buffer.
    const size_t copy = std::min<size_t>(layout.stride, image.bytesPerLine());
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = bits + static_cast<size_t>(layout.height < 0 ? y : rows - 1 - y) * layout.stride;
        uint8_t* out = image.scanLine(y);
        std::memcpy(out, row, copy);
        if (layout.bitCount == 24) {
            // The bitmap stores blue first, while Format_RGB888 expects red first.
            for (int x = 0; x < layout.width; ++x) std::swap(out[x * 3], out[x * 3 + 2]);
        }
    }
    return image;
}

QImage GlobalDibToImage(HGLOBAL dib) {
    if (!dib) return QImage();
    const auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
    if (!p) return QImage();
    QImage image = DibToImage(p, GlobalSize(dib));
    GlobalUnlock(dib);
    return image;
}

// Takes ownership: the handle is freed even when the conversion fails, so the caller must not use
// it again.
QImage TakeGlobalDib(HGLOBAL dib) {
    QImage image = GlobalDibToImage(dib);
    if (dib) GlobalFree(dib);
    return image;
}

}  // namespace batchscan
