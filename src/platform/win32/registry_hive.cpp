#include "registry_hive.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

namespace qfreg {

namespace {

constexpr std::string_view kHeader = "QF-REGISTRY 1";
// Put before a kept line that was cut short; no line starts with it.
constexpr std::string_view kCutMark = "cut-short ";

constexpr std::array<std::string_view, 12> kTypeNames = {
    "none", "sz", "expand_sz", "binary", "dword", "dword_be", "link", "multi_sz",
    "resource_list", "full_resource_descriptor", "resource_requirements_list", "qword"};

constexpr uint32_t kRegDword = 4;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool needsEscape(unsigned char c) { return c < 0x20 || c > 0x7E || c == '%' || c == '"'; }

void appendQuoted(std::string& out, const void* bytes, size_t count) {
    static const char hex[] = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(bytes);
    out += '"';
    for (size_t i = 0; i < count; ++i) {
        if (needsEscape(p[i])) {
            out += '%';
            out += hex[p[i] >> 4];
            out += hex[p[i] & 0xF];
        } else {
            out += static_cast<char>(p[i]);
        }
    }
    out += '"';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits one line into tokens: bare words and quoted texts (unescaped).
// A quoted token is marked so that `"key"` and `key` stay apart.
struct Token {
    std::string text;
    bool quoted = false;
};

bool tokenize(std::string_view line, std::vector<Token>& tokens, std::string* error) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        Token token;
        if (c == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '%') {
                    if (i + 2 >= line.size()) {
                        *error = "truncated escape";
                        return false;
                    }
                    int hi = hexDigit(line[i + 1]);
                    int lo = hexDigit(line[i + 2]);
                    if (hi < 0 || lo < 0) {
                        *error = "bad escape";
                        return false;
                    }
                    token.text += static_cast<char>(hi * 16 + lo);
                    i += 3;
                    continue;
                }
                token.text += d;
                ++i;
            }
            if (!closed) {
                *error = "unterminated quoted text";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '"') {
                token.text += line[i];
                ++i;
            }
        }
        tokens.push_back(std::move(token));
    }
    return true;
}

bool parseType(const Token& token, uint32_t* type) {
    if (token.quoted || token.text.empty()) return false;
    for (size_t i = 0; i < kTypeNames.size(); ++i) {
        if (token.text == kTypeNames[i]) {
            *type = static_cast<uint32_t>(i);
            return true;
        }
    }
    uint64_t n = 0;
    for (char c : token.text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > 0xFFFFFFFFull) return false;
    }
    *type = static_cast<uint32_t>(n);
    return true;
}

bool parseHexDword(const std::string& text, uint32_t* value) {
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    uint32_t v = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        int d = hexDigit(text[i]);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

void splitPath(const std::string& path, std::vector<std::string>& parts) {
    size_t start = 0;
    while (true) {
        size_t slash = path.find('\\', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
}

// Makes the key a key line names the `current` one. A parent the file has
// not named (its line is further on, or cannot be read) comes into being
// without values, as creating the key would make it: a damaged key line then
// costs that line only. Such a parent takes its own line when it comes.
bool addKey(const std::string& path, const std::string& keyClass, Key& root, Key*& current,
            std::set<const Key*>& unnamed, std::string* why) {
    std::vector<std::string> parts;
    splitPath(path, parts);
    for (const auto& part : parts) {
        if (part.empty()) {
            *why = "empty key name";
            return false;
        }
    }
    Key* parent = &root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        Key* next = parent->findSubkey(parts[i]);
        if (!next) {
            auto made = std::make_unique<Key>();
            made->name = parts[i];
            next = made.get();
            unnamed.insert(next);
            parent->subkeys.push_back(std::move(made));
        }
        parent = next;
    }
    if (Key* known = parent->findSubkey(parts.back())) {
        if (unnamed.erase(known) == 0) {
            *why = "duplicate key";
            return false;
        }
        known->keyClass = keyClass;
        current = known;
        return true;
    }
    auto key = std::make_unique<Key>();
    key->name = parts.back();
    key->keyClass = keyClass;
    current = key.get();
    parent->subkeys.push_back(std::move(key));
    return true;
}

// Reads a key line as the writer writes it: its path and class.
bool parseKeyLine(std::string_view line, std::string* path, std::string* keyClass, std::string* why) {
    std::vector<Token> tokens;
    if (!tokenize(line, tokens, why)) return false;
    if ((tokens.size() != 2 && tokens.size() != 4) || !tokens[1].quoted || tokens[1].text.empty()) {
        *why = "bad key line";
        return false;
    }
    if (tokens.size() == 4) {
        if (tokens[2].quoted || tokens[2].text != "class" || !tokens[3].quoted) {
            *why = "bad key class";
            return false;
        }
        *keyClass = tokens[3].text;
    }
    *path = tokens[1].text;
    return true;
}

// The bytes a quoted text stands for, without its quotes; false when it
// holds a quote or a bad escape.
bool unquote(std::string_view text, std::string* bytes) {
    bytes->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') return false;
        if (text[i] != '%') {
            *bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int hi = hexDigit(text[i + 1]);
        const int lo = hexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Reads a key line that lost one of its quotes: `key "N"` or
// `key "N" class "C"` short of one '"'. A name or class never holds a bare
// quote, so the quotes left say where each part stands; the line is read
// only when one reading fits.
bool readLostQuote(std::string_view line, std::string* path, std::string* keyClass) {
    constexpr std::string_view kSeparator = " class ";
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line.substr(first, 3) != "key") return false;
    size_t start = first + 3;
    if (start >= line.size() || (line[start] != ' ' && line[start] != '\t')) return false;
    start = line.find_first_not_of(" \t", start);
    if (start == std::string_view::npos) return false;
    std::string_view rest = line.substr(start);
    while (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    std::vector<size_t> quotes;
    for (size_t i = 0; i < rest.size(); ++i)
        if (rest[i] == '"') quotes.push_back(i);

    // Each reading as the quoted name and class it gives.
    std::vector<std::pair<std::string_view, std::string_view>> readings;
    std::string_view none;
    const size_t last = rest.size() - 1;
    if (quotes.size() == 1) {
        // One quote left of a key line with a class would be three lost.
        if (rest.find(kSeparator) != std::string_view::npos) return false;
        if (quotes[0] == 0) readings.push_back({rest.substr(1), none});          // the name's closing quote lost
        if (quotes[0] == last) readings.push_back({rest.substr(0, last), none});  // its opening quote lost
    } else if (quotes.size() == 3) {
        const size_t p0 = quotes[0], p1 = quotes[1], p2 = quotes[2];
        const auto between = [&](size_t from, size_t to) { return rest.substr(from + 1, to - from - 1); };
        // The name's opening quote lost.
        if (p0 > 0 && p2 == last && between(p0, p1) == kSeparator)
            readings.push_back({rest.substr(0, p0), between(p1, p2)});
        if (p0 == 0) {
            const std::string_view named = between(p0, p1), middle = between(p1, p2);
            // The name's closing quote lost.
            if (p2 == last && named.size() >= kSeparator.size() &&
                named.substr(named.size() - kSeparator.size()) == kSeparator)
                readings.push_back({named.substr(0, named.size() - kSeparator.size()), middle});
            // The class's opening quote lost.
            if (p2 == last && middle.substr(0, kSeparator.size()) == kSeparator)
                readings.push_back({named, middle.substr(kSeparator.size())});
            // The class's closing quote lost.
            if (middle == kSeparator) readings.push_back({named, rest.substr(p2 + 1)});
        }
    }
    bool read = false;
    for (const auto& [quotedPath, quotedClass] : readings) {
        std::string readPath, readClass;
        if (!unquote(quotedPath, &readPath) || !unquote(quotedClass, &readClass) || readPath.empty()) continue;
        if (read && (readPath != *path || readClass != *keyClass)) return false;
        *path = readPath;
        *keyClass = readClass;
        read = true;
    }
    return read;
}

// Reads a value line into the key.
bool parseValueLine(std::string_view line, Key& key, std::string* why) {
    std::vector<Token> tokens;
    if (!tokenize(line, tokens, why)) return false;
    if (tokens.size() != 4 || !tokens[1].quoted) {
        *why = "bad value line";
        return false;
    }
    Value value;
    value.name = tokens[1].text;
    if (!parseType(tokens[2], &value.type)) {
        *why = "unknown value type";
        return false;
    }
    if (tokens[3].quoted) {
        value.data.assign(tokens[3].text.begin(), tokens[3].text.end());
    } else {
        uint32_t v;
        if (value.type != kRegDword || !parseHexDword(tokens[3].text, &v)) {
            *why = "bad value data";
            return false;
        }
        value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 24)};
    }
    if (key.findValue(value.name)) {
        *why = "duplicate value";
        return false;
    }
    key.values.push_back(std::move(value));
    return true;
}

void formatKey(const Key& key, const std::string& path, std::string& out) {
    if (!path.empty()) {
        out += "key ";
        appendQuoted(out, path.data(), path.size());
        if (!key.keyClass.empty()) {
            out += " class ";
            appendQuoted(out, key.keyClass.data(), key.keyClass.size());
        }
        out += '\n';
    }
    // Each kept line goes back among the values where it stood.
    std::vector<const KeptLine*> kept;
    for (const KeptLine& line : key.keptLines) kept.push_back(&line);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const KeptLine* a, const KeptLine* b) { return a->valuesBefore < b->valuesBefore; });
    size_t nextKept = 0;
    for (size_t i = 0; i <= key.values.size(); ++i) {
        for (; nextKept < kept.size() && (kept[nextKept]->valuesBefore <= i || i == key.values.size()); ++nextKept) {
            out += kept[nextKept]->text;
            out += '\n';
        }
        if (i == key.values.size()) break;
        const Value& value = key.values[i];
        out += path.empty() ? "value " : "  value ";
        appendQuoted(out, value.name.data(), value.name.size());
        out += ' ';
        if (value.type < kTypeNames.size())
            out += kTypeNames[value.type];
        else
            out += std::to_string(value.type);
        out += ' ';
        if (value.type == kRegDword && value.data.size() == 4) {
            uint32_t v = static_cast<uint32_t>(value.data[0]) | (static_cast<uint32_t>(value.data[1]) << 8) |
                         (static_cast<uint32_t>(value.data[2]) << 16) |
                         (static_cast<uint32_t>(value.data[3]) << 24);
            char buf[16];
            snprintf(buf, sizeof buf, "0x%08X", v);
            out += buf;
        } else {
            appendQuoted(out, value.data.data(), value.data.size());
        }
        out += '\n';
    }
    for (const auto& sub : key.subkeys) formatKey(*sub, path.empty() ? sub->name : path + "\\" + sub->name, out);
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

Key* Key::findSubkey(std::string_view subName) const {
    for (const auto& sub : subkeys)
        if (sameName(sub->name, subName)) return sub.get();
    return nullptr;
}

size_t Key::subkeyIndex(std::string_view subName) const {
    for (size_t i = 0; i < subkeys.size(); ++i)
        if (sameName(subkeys[i]->name, subName)) return i;
    return std::string::npos;
}

Value* Key::findValue(std::string_view valueName) {
    for (Value& value : values)
        if (sameName(value.name, valueName)) return &value;
    return nullptr;
}

void Key::eraseValue(size_t index) {
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(index));
    for (KeptLine& line : keptLines)
        if (line.valuesBefore > index && line.valuesBefore != KeptLine::kAfterValues) --line.valuesBefore;
}

void Key::replaceValues(std::vector<Value> replaced) {
    // A kept line follows the value it stood after, when that value stays.
    for (KeptLine& line : keptLines) {
        if (line.valuesBefore == 0 || line.valuesBefore > values.size()) continue;
        const std::string& after = values[line.valuesBefore - 1].name;
        for (size_t i = 0; i < replaced.size(); ++i)
            if (sameName(replaced[i].name, after)) line.valuesBefore = i + 1;
    }
    values = std::move(replaced);
}

std::unique_ptr<Key> Key::clone() const {
    auto copy = std::make_unique<Key>();
    copy->name = name;
    copy->keyClass = keyClass;
    copy->values = values;
    copy->keptLines = keptLines;
    for (const auto& sub : subkeys) copy->subkeys.push_back(sub->clone());
    return copy;
}

std::unique_ptr<Key> parseHive(std::string_view text, std::vector<std::string>* faults,
                               std::vector<std::string>* warnings) {
    auto root = std::make_unique<Key>();
    Key* current = root.get();
    // After a key line that cannot be read, its values are kept with it.
    bool keyUnread = false;
    std::set<const Key*> unnamed;
    size_t lineNo = 0;
    size_t pos = 0;
    bool sawHeader = false;
    auto keep = [&](std::string_view line, const std::string& why) {
        // A key line that cannot be read, and what stands under it, stay
        // after every value of the key before: a value written after them
        // would read as theirs.
        current->keptLines.push_back({keyUnread ? KeptLine::kAfterValues : current->values.size(), std::string(line)});
        faults->push_back("line " + std::to_string(lineNo) + ": " + why);
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const bool terminated = end != std::string_view::npos;
        if (!terminated) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || line[first] == '#') continue;
        if (!sawHeader) {
            if (line.substr(first) != kHeader && line.substr(first) != std::string(kHeader) + "\r") {
                faults->push_back("line " + std::to_string(lineNo) + ": not a registry hive (no header)");
                return nullptr;
            }
            sawHeader = true;
            continue;
        }
        // The writer ends every line; a last line without its end was cut short.
        // It is kept behind a mark: ended by the next write, a line cut inside
        // a number would read as a whole line holding another number.
        if (!terminated) {
            keep(std::string(kCutMark) + std::string(line), "cut short");
            break;
        }
        const std::string_view verb = line.substr(first, line.find_first_of(" \t\r\"", first) - first);
        std::string why;
        if (verb == "key") {
            std::string path, keyClass;
            if (parseKeyLine(line, &path, &keyClass, &why)) {
                keyUnread = !addKey(path, keyClass, *root, current, unnamed, &why);
            } else if (readLostQuote(line, &path, &keyClass)) {
                keyUnread = !addKey(path, keyClass, *root, current, unnamed, &why);
                if (!keyUnread && warnings) {
                    std::string read;
                    appendQuoted(read, path.data(), path.size());
                    warnings->push_back("line " + std::to_string(lineNo) + ": a quote is lost; read as key " + read);
                }
            } else {
                keyUnread = true;
            }
            if (keyUnread) keep(line, why);
        } else if (verb == "value") {
            if (keyUnread)
                keep(line, "value of a key that cannot be read");
            else if (!parseValueLine(line, *current, &why))
                keep(line, why);
        } else {
            keep(line, "unknown line");
        }
    }
    if (!sawHeader && text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        // A file of only blank lines or comments has no header either.
        faults->push_back("not a registry hive (no header)");
        return nullptr;
    }
    return root;
}

std::string formatHive(const Key& root) {
    std::string out;
    out += kHeader;
    out += "\n# LumivueQF registry hive. Edit with care: names and data are quoted, \"%XX\" escapes bytes.\n";
    formatKey(root, std::string(), out);
    return out;
}

}  // namespace qfreg
