// The image writer libraries of the scanning utility: tiff32.so (one
// function, which the utility binds by ordinal 50 and this platform binds
// by the name below) and pdflib.so (Bmps2Pdf). Both read packed DIBs:
// BITMAPINFOHEADER, colour table, pixels, uncompressed, 1, 8 or 24 bits.
#pragma once

// Compression codes of TiffWriteDib.
enum TiffWriterCompression : int {
    TIFFW_NONE = 201,
    TIFFW_CCITT_G3 = 206,
    TIFFW_CCITT_G4 = 208,
};

// Results of Bmps2Pdf.
enum Bmps2PdfResult : int {
    BMPS2PDF_OK = 0,
    BMPS2PDF_BAD_ARGUMENT = 1,
    BMPS2PDF_BAD_SOURCE = 2,
    BMPS2PDF_WRITE_FAILED = 3,
    BMPS2PDF_OUTPUT_IN_USE = 9,
    BMPS2PDF_SOURCE_MISSING = 11,
    BMPS2PDF_OUTPUT_PATH_MISSING = 15,
};

extern "C" {
// Writes the packed DIB as one page of the TIFF file at path: a new file
// when none exists (or it is empty), else a further page appended to it, at
// the same cost whatever the file's length. The file is a complete TIFF
// after every call; a page that fails leaves it as it was (libtiff itself
// appends to big-endian and BigTIFF files, walking them).
// Unknown compression codes, and CCITT codes on pages deeper than 1 bit,
// write the page uncompressed. Nonzero on success.
using TiffWriteDibProc = int (*)(const char* path, const void* dib, int compression, int reserved);

// Writes one PDF page per BMP file of the list (names ended by NUL, one
// more NUL after the last). Compression codes: 0 every image uncompressed;
// 2 PackBits, as PDF's run-length filter; 3 and 4 CCITT Group 3 (one-
// dimensional) and Group 4 for 1-bit pages, Flate for grey and colour pages.
// Any other code is taken as 4.
using Bmps2PdfProc = int (*)(const char* output, const char* bmpList, int compression, int reserved);
}

extern "C" {
int TiffWriteDib(const char* path, const void* dib, int compression, int reserved);
int Bmps2Pdf(const char* output, const char* bmpList, int compression, int reserved);
}

#define TIFF_WRITER_EXPORT_NAME "TiffWriteDib"
#define PDF_WRITER_EXPORT_NAME "Bmps2Pdf"
