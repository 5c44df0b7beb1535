// The text forms of the emulated scanner's settings and faults.
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "aspi/scanner_emulator.h"

namespace qfemu {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

bool ParseUnsigned(const std::string& text, int base, uint64_t max, uint64_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v > max || text[0] == '-') return false;
    *value = v;
    return true;
}

bool ParseSigned(const std::string& text, int* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -1 || v > 1000000) return false;
    *value = static_cast<int>(v);
    return true;
}

bool ParseOpcode(const std::string& text, int* opcode) {
    if (text == "any" || text == "*") {
        *opcode = -1;
        return true;
    }
    uint64_t v = 0;
    if (!ParseUnsigned(text, 16, 0xFF, &v)) return false;
    *opcode = static_cast<int>(v);
    return true;
}

// "K/ASC/ASCQ", hexadecimal.
bool ParseSense(const std::string& text, CommandFault* fault) {
    const auto parts = Split(text, '/');
    uint64_t key = 0, asc = 0, ascq = 0;
    if (parts.size() != 3 || !ParseUnsigned(parts[0], 16, 0x0F, &key) || !ParseUnsigned(parts[1], 16, 0xFF, &asc) ||
        !ParseUnsigned(parts[2], 16, 0xFF, &ascq))
        return false;
    fault->senseKey = static_cast<uint8_t>(key);
    fault->asc = static_cast<uint8_t>(asc);
    fault->ascq = static_cast<uint8_t>(ascq);
    return true;
}

}  // namespace

bool ParseScannerSetting(const std::string& text, ScannerConfig* config) {
    // Names and the model compare without case; values such as folders keep theirs.
    const auto parts = Split(text, ',');
    const std::string head = Lower(parts[0]);
    const std::string prefix = "emulated:";
    if (head.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string model = head.substr(prefix.size());
    ScannerConfig c = *config;
    if (model == "qf70" || model == "qf70trn") {
        c.model = ScannerModel::QF70;
    } else if (model == "qf90" || model == "qf90trn" || model.empty()) {
        c.model = ScannerModel::QF90;
    } else {
        return false;
    }
    c.trn = model.size() > 4;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& option = parts[i];
        if (option.empty()) continue;
        const size_t eq = option.find('=');
        const std::string name = Lower(option.substr(0, eq));
        const std::string raw = eq == std::string::npos ? std::string() : option.substr(eq + 1);
        const std::string value = Lower(raw);
        uint64_t n = 0;
        if (name == "nocarrier") {
            c.carrierLoaded = false;
        } else if (name == "trn") {
            c.trn = true;
        } else if (name == "rev" && !raw.empty() && raw.size() <= 4) {
            c.revision = raw;
        } else if (name == "ha" && ParseUnsigned(value, 10, 7, &n)) {
            c.hostAdapter = static_cast<uint8_t>(n);
        } else if (name == "target" && ParseUnsigned(value, 10, 7, &n)) {
            c.target = static_cast<uint8_t>(n);
        } else if (name == "lun" && ParseUnsigned(value, 10, 7, &n)) {
            c.lun = static_cast<uint8_t>(n);
        } else if (name == "frames" && ParseUnsigned(value, 10, 1000, &n)) {
            c.builtInFrames = static_cast<uint32_t>(n);
        } else if (name == "filmdir" && !raw.empty()) {
            c.filmDir = raw;
        } else if (name == "film" && (value == "negative" || value == "positive")) {
            c.negativeFilm = value == "negative";
        } else if (name == "warmup" && ParseUnsigned(value, 10, 600000, &n)) {
            c.warmUpMs = static_cast<uint32_t>(n);
        } else if (name == "rate" && ParseUnsigned(value, 10, 1u << 30, &n)) {
            c.bytesPerSecond = static_cast<uint32_t>(n);
        } else if (name == "shortframe" && ParseUnsigned(value, 10, 1u << 30, &n)) {
            c.shortFrameBytes = static_cast<uint32_t>(n);
        } else if (name == "timing" && (value == "real" || value == "fast")) {
            c.realTiming = value == "real";
        } else if (name == "faults" && ParseFaultList(raw, &c.faults)) {
        } else {
            return false;
        }
    }
    *config = c;
    return true;
}

bool ParseFaultList(const std::string& text, std::vector<CommandFault>* faults) {
    std::vector<CommandFault> parsed;
    for (std::string entry : Split(Lower(text), ';')) {
        if (entry.empty()) continue;
        CommandFault fault;
        // Trailing "@skip" and "*count", in either order.
        for (int round = 0; round < 2; ++round) {
            const size_t at = entry.rfind('@');
            const size_t star = entry.rfind('*');
            const size_t mark = (at != std::string::npos && (star == std::string::npos || at > star)) ? at : star;
            if (mark == std::string::npos || mark == 0) break;
            const std::string number = entry.substr(mark + 1);
            if (entry[mark] == '@') {
                uint64_t skip = 0;
                if (!ParseUnsigned(number, 10, 1000000, &skip)) return false;
                fault.skip = static_cast<int>(skip);
            } else {
                if (number == "any") break;  // "hang=*" names any command
                if (!ParseSigned(number, &fault.count) || fault.count == 0) return false;
            }
            entry.erase(mark);
        }
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) return false;
        const std::string kind = entry.substr(0, eq);
        const std::string value = entry.substr(eq + 1);
        const size_t colon = value.find(':');
        if (kind == "sense") {
            fault.kind = CommandFault::Kind::Sense;
            if (colon == std::string::npos || !ParseOpcode(value.substr(0, colon), &fault.opcode) ||
                !ParseSense(value.substr(colon + 1), &fault))
                return false;
        } else if (kind == "busy" || kind == "conflict" || kind == "hang") {
            fault.kind = kind == "busy"       ? CommandFault::Kind::Busy
                         : kind == "conflict" ? CommandFault::Kind::ReservationConflict
                                              : CommandFault::Kind::Hang;
            if (!ParseOpcode(value, &fault.opcode)) return false;
        } else if (kind == "torn") {
            fault.kind = CommandFault::Kind::TornRead;
            fault.opcode = 0x28;
            uint64_t bytes = 0;
            if (colon == std::string::npos || !ParseUnsigned(value.substr(0, colon), 10, 1u << 30, &bytes) ||
                !ParseSense(value.substr(colon + 1), &fault))
                return false;
            fault.tornBytes = static_cast<uint32_t>(bytes);
        } else {
            return false;
        }
        parsed.push_back(fault);
    }
    faults->insert(faults->end(), parsed.begin(), parsed.end());
    return true;
}

}  // namespace qfemu
