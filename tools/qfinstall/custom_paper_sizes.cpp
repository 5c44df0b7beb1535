/*
 * Merges two ini texts section by section. Sections splits each text into its leading lines, at
 * index 0, and one entry per header; KeepCustomPaperSizes then picks entries from both and joins
 * them with one blank line between. The picks are pointers into the two split vectors, which
 * therefore must stay unchanged until the text is built.
 */
#include "custom_paper_sizes.h"

#include <string_view>
#include <vector>

namespace qfinstall {

namespace {

struct Section {
    std::string name;                // "" for the lines before the first section
    std::vector<std::string> lines;  // the header line first
};

std::string_view Trim(std::string_view text) {
    // Counting '\r' as blank lets headers and empty lines of CRLF files be recognised; the stored
    // lines keep theirs.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool SectionHeader(std::string_view line, std::string* name) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.size() < 2 || trimmed.front() != '[') return false;
    // Text after the bracket is ignored: "[ Custom1 ] x" yields "Custom1".
    const size_t close = trimmed.find(']');
    if (close == std::string_view::npos) return false;
    *name = std::string(Trim(trimmed.substr(1, close - 1)));
    return true;
}

std::vector<Section> Sections(const std::string& text) {
    std::vector<Section> sections(1);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        std::string name;
        // The new section goes in before the line is stored, so a header becomes the first line of
        // its own section.
        if (SectionHeader(line, &name)) sections.push_back({name, {}});
        sections.back().lines.push_back(line);
    }
    // Blank lines between sections are written anew.
    for (Section& section : sections)
        while (!section.lines.empty() && Trim(section.lines.back()).empty()) section.lines.pop_back();
    return sections;
}

// ASCII letters only, whatever the locale; other bytes must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// "Custom1" to "Custom10": where the user interface keeps the user's sizes.
bool UserSection(std::string_view name) {
    // Whole names are compared, so "Custom01" and "Custom11" are not the user's.
    for (int n = 1; n <= 10; ++n)
        if (SameName(name, "Custom" + std::to_string(n))) return true;
    return false;
}

// The first section of that name (the one the profile functions read), or null.
const Section* Find(const std::vector<Section>& sections, std::string_view name) {
    // Starts at 1 so that a header "[]" is never confused with the unnamed leading lines.
    for (size_t i = 1; i < sections.size(); ++i)
        if (SameName(sections[i].name, name)) return &sections[i];
    return nullptr;
}

}  // namespace

std::string KeepCustomPaperSizes(const std::string& shipped, const std::string& installed) {
    const std::vector<Section> fresh = Sections(shipped);
    const std::vector<Section> own = Sections(installed);
    // Leading lines come from the shipped text alone. Sections returns at least one entry even for
    // empty text, so index 0 exists.
    std::vector<const Section*> out{&fresh[0]};
    for (size_t i = 1; i < fresh.size(); ++i) {
        const Section* kept = UserSection(fresh[i].name) ? Find(own, fresh[i].name) : nullptr;
        out.push_back(kept ? kept : &fresh[i]);
    }
    // Adds user sections the shipped text lacks, in installed order. The address comparison drops
    // repeats: of two "Custom3" sections, Find returns the first, so the second fails the test.
    for (size_t i = 1; i < own.size(); ++i)
        if (UserSection(own[i].name) && !Find(fresh, own[i].name) && Find(own, own[i].name) == &own[i])
            out.push_back(&own[i]);

    std::string text;
    for (const Section* section : out) {
        // Only the leading entry can be empty, as the others hold at least their header.
        if (section->lines.empty()) continue;
        if (!text.empty()) text += '\n';
        for (const std::string& line : section->lines) text += line + '\n';
    }
    return text;
}

}  // namespace qfinstall
