// paper.ini: paper sizes in inches by section, read through the profile
// functions. Every reader computes the file's path afresh.
#pragma once

#include <cstdint>
#include <string>

// Section name of a paper-size number; -1 (nothing written) when it has none.
int GetPaperSection(uint32_t id, char* section);

// InstallDirectory/paper.ini, or the bare "paper.ini" (the Windows folder)
// when the installation key cannot be read.
std::string PaperIniPath(const char* driverName);

// PaperWidth and PaperHeight of the number's section in millimetres, each
// defaulting to 8.26 x 11.69 inches when missing or not a finite positive
// number; false when the number has no section.
bool ReadPaperSizeMm(const char* driverName, uint32_t id, double* width, double* height);
// The same in inches, as the file holds them.
bool ReadPaperSizeInches(const char* driverName, uint32_t id, double* width, double* height);

// PaperEdge of the paper index's section: 0 for the indexes 14 and 16, -1
// when there is no section or the value is outside 0 to 3.
int ReadPaperEdge(const char* driverName, uint32_t paperIndex);
