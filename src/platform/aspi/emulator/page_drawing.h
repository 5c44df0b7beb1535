// The built-in film: synthetic document pages drawn by the emulator.
#pragma once

#include <cstdint>

#include "aspi/scanner_emulator.h"

namespace qfemu {

// The kinds of built-in page, in the order the carrier holds them.
enum class PageKind {
    TextLines,    // a heading and paragraphs of text lines
    TableAndRule, // a ruled table with text in its cells, a rule, text
    UpsideDown,   // a text page turned by half a turn
    QuarterTurn,  // a text page turned by a quarter turn clockwise
};

// Draws built-in frame `index` (the kinds repeat): an A4 page at 200 dpi.
// Text comes from a TrueType font when one is found ($QF_EMULATOR_FONT or
// the system's DejaVu/Liberation fonts), else from blocky letter shapes.
FilmFrame DrawBuiltInPage(uint32_t index);

PageKind BuiltInPageKind(uint32_t index);

}  // namespace qfemu
