// The class codes of both dictionaries, in table order, and what each code
// is rendered from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dictgen {

struct ClassEntry {
  uint16_t code;         // the code stored in the table
  uint32_t unicode;      // the character rendered for it
  int base;              // alnum: index of the base class this variant belongs to; else the own index
  int variant;           // alnum: 0 for the base template, 1.. for variants
  uint8_t ambiguity;     // alnum half-turn ambiguity byte
  uint8_t category;      // kanji: 1 numeric, 2 symbol or Latin letter, 0 other
};

// JIS X 0208 (or X 0213 plane 1) code to Unicode; 0 when the code has none.
uint32_t JisToUnicode(uint16_t code);

// Kanji classes; `hasGlyph` says whether every training font can draw a
// character (extra symbols are only taken when they can).
template <typename HasGlyph>
std::vector<ClassEntry> KanjiClasses(HasGlyph hasGlyph);

// The base alnum classes (rows 0x21, 0x22, 0x23); variants are added by the
// trainer.
std::vector<ClassEntry> AlnumBaseClasses();

// Unicode drawn for an alnum base code (fullwidth forms map to ASCII).
uint32_t AlnumUnicode(uint16_t code);
uint8_t AlnumAmbiguity(uint32_t unicode);

}  // namespace dictgen

#include "class_sets_impl.h"
