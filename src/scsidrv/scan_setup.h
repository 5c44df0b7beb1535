// Scan geometry for the current settings, the scan mode, and the set-up of
// a scan: paper centring, the fit on the device, tone and vendor bytes.
#pragma once

#include <cstdint>

#include "scsi_commands.h"
#include "scsidrv_records.h"

// What the geometry of a frame depends on.
struct ScanGeometryInput {
    DrvCapFrame frame;
    uint32_t physWidth;   // 1/400 inch
    uint32_t physHeight;  // 1/400 inch
    uint32_t xres;
    uint32_t yres;
    uint8_t mode;
    bool align16;         // the identified scanner takes widths in steps of 16
    uint32_t trimming;
};

DrvScanInfo ComputeScanInfo(const ScanGeometryInput& input);
// The scan information of a frame capability from the current values.
DrvScanInfo ScanInfoOf(uint32_t frameId);

DrvScanMode ComputeScanMode(uint32_t pagesMode, uint32_t pageCount, uint32_t trimming);

// A paper size in inches; 0 by 0 for the indexes without a section.
struct PaperInches {
    double width;
    double height;
};

// The section of a paper index in paper.ini, or null.
const char* PaperSection(uint32_t paperIndex);
// Reads a paper size from the file; sizes are finite and kept within the
// physical size (inches).
PaperInches ReadPaperSize(uint32_t paperIndex, const char* paperFile, double maxWidth, double maxHeight);
// Installation folder's paper.ini, or the plain name.
void PaperFilePath(char* path, size_t size);

// The current values the scan parameters come from.
struct ScanSettings {
    uint32_t physWidth, physHeight;  // 1/400 inch
    uint32_t paperIndex;
    uint32_t trimming;
    uint32_t brightness, threshold, autoBright, contrast, halftone, pixelFlavor;
    uint32_t sharpness, exposure, polarity, rotation, autoTone;
};

ScanSettings CurrentScanSettings();

// Fills the parameter block from the device frame's scan information.
ScanParameterBlock BuildScanParameters(const DrvScanInfo& orig, const DrvScanMode& mode, const ScanSettings& s,
                                       const PaperInches& paper);

// The image bytes the scanner delivers for one frame of a window.
uint64_t FrameBytes(const ScanParameterBlock& block);
