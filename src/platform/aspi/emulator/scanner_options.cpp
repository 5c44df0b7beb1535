// The text forms of the emulated scanner's settings and faults.
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "aspi/scanner_emulator.h"

namespace qfemu {
namespace {

// Turns the text forms of scanner settings and fault lists into ScannerConfig and CommandFault
// values. ParseScannerSetting cuts its text at commas, takes the model from the first part,
// applies the options in order, and hands the value of "faults" to ParseFaultList, which cuts it
// at semicolons. The small parsers answer false on bad input, and NotUnderstood turns that into an
// explanation for the user. Both entry points work on a local copy and store it as their last
// step, so a text with one bad part changes nothing for the caller.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The result has at least one element, even for empty text, which is why callers may read parts[0]
// unchecked. Empty pieces are kept: "a,,b" gives three parts, and callers skip the empty ones
// themselves.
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

// The whole text has to be a number no greater than max, and *value is written only on success. In
// base 16 with max 0xFF, "2a" gives 42, while "100" is 256 and fails.
bool ParseUnsigned(const std::string& text, int base, uint64_t max, uint64_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so an old error would otherwise look
    // like a failure here.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    // *end catches trailing characters as in "12x". The sign needs its own test because strtoull
    // accepts a minus and wraps the value around instead of failing.
    if (errno != 0 || *end != '\0' || v > max || text[0] == '-') return false;
    *value = v;
    return true;
}

// Used for a fault's repeat count, where -1 stands for no limit; zero passes here and is refused
// by the caller.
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
    // TakeFault treats a negative opcode as matching every command.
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
    // The sense key is limited to 0F because it fills only the low four bits of its sense byte.
    // All three numbers are parsed before the fault is touched.
    if (parts.size() != 3 || !ParseUnsigned(parts[0], 16, 0x0F, &key) || !ParseUnsigned(parts[1], 16, 0xFF, &asc) ||
        !ParseUnsigned(parts[2], 16, 0xFF, &ascq))
        return false;
    fault->senseKey = static_cast<uint8_t>(key);
    fault->asc = static_cast<uint8_t>(asc);
    fault->ascq = static_cast<uint8_t>(ascq);
    return true;
}

// Sets *why (when asked for) and answers false, so a parser says in one
// statement what it did not understand and what it takes instead.
bool NotUnderstood(std::string* why, const std::string& part, const std::string& takes) {
    if (why) *why = "\"" + part + "\": " + takes;
    return false;
}

constexpr char kOpcodeTakes[] = "the operation code is hexadecimal, 00 to FF, or \"any\"";
constexpr char kSenseTakes[] = "the sense is K/ASC/ASCQ in hexadecimal (K 0 to F, ASC and ASCQ 00 to FF)";
constexpr char kFaultKinds[] = "a fault is sense=OP:K/ASC/ASCQ, busy=OP, conflict=OP, hang=OP, "
                               "torn=BYTES:K/ASC/ASCQ, stall=OP:MS, flip=BYTE or narrow=UNITS";

// A numbered option of QF_SCANNER and its limits.
struct NumberOption {
    const char* name;
    uint64_t lowest, highest;
    // The pointer to member lets one loop in ParseScannerSetting store any of these options
    // without a branch for each.
    uint32_t ScannerConfig::*field;
};
// Every upper limit here fits 32 bits (1u << 30 is 1073741824), so the narrowing store into the
// field loses nothing.
constexpr NumberOption kNumberOptions[] = {
    {"frames", 1, 1000, &ScannerConfig::builtInFrames},
    {"warmup", 0, 600000, &ScannerConfig::warmUpMs},
    {"rate", 0, 1u << 30, &ScannerConfig::bytesPerSecond},
    {"shortframe", 0, 1u << 30, &ScannerConfig::shortFrameBytes},
};
// Shown only in the answer to an unknown option; a new option needs its name here as well as its
// table row or branch.
constexpr char kOptionNames[] = "ha, target, lun, rev, frames, filmdir, film, nocarrier, trn, warmup, rate, "
                                "shortframe, timing, faults";

}  // namespace

// Fields that no option names keep the values already in *config, except model and trn, which the
// first part sets. For example "emulated:qf70trn,target=3,film=positive" gives QF70 with trn set,
// target 3 and negativeFilm false.
bool ParseScannerSetting(const std::string& text, ScannerConfig* config, std::string* why) {
    // Names and the model compare without case; values such as folders keep theirs.
    const auto parts = Split(text, ',');
    const std::string head = Lower(parts[0]);
    const std::string prefix = "emulated:";
    const char* models = "emulated:qf70, emulated:qf90, emulated:qf70trn or emulated:qf90trn, then options";
    if (head.compare(0, prefix.size(), prefix) != 0)
        return NotUnderstood(why, parts[0], std::string("names no emulated scanner: ") + models);
    const std::string model = head.substr(prefix.size());
    ScannerConfig c = *config;
    if (model == "qf70" || model == "qf70trn") {
        c.model = ScannerModel::QF70;
    } else if (model == "qf90" || model == "qf90trn" || model.empty()) {
        // A bare "emulated:" leaves the model empty and selects the QF90.
        c.model = ScannerModel::QF90;
    } else {
        return NotUnderstood(why, parts[0], std::string("the model is one of ") + models);
    }
    // The names accepted above are empty, four characters long, or four plus "trn", so a length
    // over 4 can only mean the suffix. The option "trn" below may still turn it on.
    c.trn = model.size() > 4;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& option = parts[i];
        if (option.empty()) continue;
        const size_t eq = option.find('=');
        // Without '=' the position is npos and substr takes the whole option, which is how plain
        // words such as "nocarrier" get their name.
        const std::string name = Lower(option.substr(0, eq));
        const std::string raw = eq == std::string::npos ? std::string() : option.substr(eq + 1);
        const std::string value = Lower(raw);
        uint64_t n = 0;
        const NumberOption* number = nullptr;
        for (const NumberOption& candidate : kNumberOptions)
            if (name == candidate.name) number = &candidate;
        if (number) {
            // ParseUnsigned checks only the upper limit, so the lower one is tested here:
            // "frames=0" parses but is refused, since its lowest value is 1.
            if (!ParseUnsigned(value, 10, number->highest, &n) || n < number->lowest)
                return NotUnderstood(why, option,
                                     std::string(number->name) + " is a whole number from " +
                                         std::to_string(number->lowest) + " to " + std::to_string(number->highest));
            c.*(number->field) = static_cast<uint32_t>(n);
        } else if (name == "ha" || name == "target" || name == "lun") {
            if (!ParseUnsigned(value, 10, 7, &n)) return NotUnderstood(why, option, name + " is 0 to 7");
            (name == "ha" ? c.hostAdapter : name == "target" ? c.target : c.lun) = static_cast<uint8_t>(n);
        } else if (name == "nocarrier") {
            c.carrierLoaded = false;
        } else if (name == "trn") {
            c.trn = true;
        } else if (name == "rev") {
            // INQUIRY has four bytes for the revision, and InquiryData would cut anything longer.
            // The raw text is used so that its letter case survives.
            if (raw.empty() || raw.size() > 4) return NotUnderstood(why, option, "rev is 1 to 4 characters");
            c.revision = raw;
        } else if (name == "filmdir") {
            if (raw.empty()) return NotUnderstood(why, option, "filmdir names a folder");
            c.filmDir = raw;
        } else if (name == "film") {
            if (value != "negative" && value != "positive")
                return NotUnderstood(why, option, "film is negative or positive");
            c.negativeFilm = value == "negative";
        } else if (name == "timing") {
            if (value != "real" && value != "fast") return NotUnderstood(why, option, "timing is real or fast");
            c.realTiming = value == "real";
        } else if (name == "faults") {
            std::string inner;
            // Only the first '=' was split off, so "faults=busy=12" arrives here as "busy=12". New
            // faults are added behind those already in the copied configuration.
            if (!ParseFaultList(raw, &c.faults, &inner)) {
                if (why) *why = "faults: " + inner;
                return false;
            }
        } else {
            return NotUnderstood(why, option, std::string("the options are ") + kOptionNames);
        }
    }
    *config = c;
    return true;
}

// Entries are appended to *faults, and only when the whole list parses. For "sense=28:3/11/0@2*1"
// the first round takes "*1" as the count, the second takes "@2" as the skip, and the rest yields
// opcode 28h with key 3, code 11h and qualifier 0.
bool ParseFaultList(const std::string& text, std::vector<CommandFault>* faults, std::string* why) {
    std::vector<CommandFault> parsed;
    for (const std::string& given : Split(Lower(text), ';')) {
        std::string entry = given;
        if (entry.empty()) continue;
        CommandFault fault;
        // Trailing "@skip" and "*count", in either order.
        for (int round = 0; round < 2; ++round) {
            const size_t at = entry.rfind('@');
            const size_t star = entry.rfind('*');
            // The rightmost mark is cut first, so each round sees a number that runs to the end of
            // the entry, whichever order the two suffixes were written in.
            const size_t mark = (at != std::string::npos && (star == std::string::npos || at > star)) ? at : star;
            if (mark == std::string::npos || mark == 0) break;
            const std::string number = entry.substr(mark + 1);
            if (entry[mark] == '@') {
                uint64_t skip = 0;
                if (!ParseUnsigned(number, 10, 1000000, &skip))
                    return NotUnderstood(why, given, "@N lets 0 to 1000000 matching commands through first");
                fault.skip = static_cast<int>(skip);
            } else {
                // Without this test "hang=*" would be read as an empty repeat count and refused.
                // In "hang=*@2" the first round removes "@2" and the second stops here.
                if (number == "any" || entry[mark - 1] == '=') break;  // "hang=*" names any command
                if (!ParseSigned(number, &fault.count) || fault.count == 0)
                    return NotUnderstood(why, given, "*N applies it 1 to 1000000 times, or *-1 always");
            }
            entry.erase(mark);
        }
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) return NotUnderstood(why, given, kFaultKinds);
        const std::string kind = entry.substr(0, eq);
        const std::string value = entry.substr(eq + 1);
        const size_t colon = value.find(':');
        const std::string before = value.substr(0, colon);
        const std::string after = colon == std::string::npos ? std::string() : value.substr(colon + 1);
        if (kind == "sense") {
            fault.kind = CommandFault::Kind::Sense;
            if (colon == std::string::npos || !ParseOpcode(before, &fault.opcode))
                return NotUnderstood(why, given, kOpcodeTakes + std::string(", then :K/ASC/ASCQ"));
            if (!ParseSense(after, &fault)) return NotUnderstood(why, given, kSenseTakes);
        } else if (kind == "busy" || kind == "conflict" || kind == "hang") {
            fault.kind = kind == "busy"       ? CommandFault::Kind::Busy
                         : kind == "conflict" ? CommandFault::Kind::ReservationConflict
                                              : CommandFault::Kind::Hang;
            if (!ParseOpcode(value, &fault.opcode)) return NotUnderstood(why, given, kOpcodeTakes);
        } else if (kind == "torn") {
            fault.kind = CommandFault::Kind::TornRead;
            // A torn read can only happen in READ(10), so the opcode is fixed and the text has no
            // place for one.
            fault.opcode = 0x28;
            uint64_t bytes = 0;
            if (colon == std::string::npos || !ParseUnsigned(before, 10, 1u << 30, &bytes))
                return NotUnderstood(why, given, "torn=BYTES:K/ASC/ASCQ delivers 0 to 1073741824 bytes");
            if (!ParseSense(after, &fault)) return NotUnderstood(why, given, kSenseTakes);
            fault.tornBytes = static_cast<uint32_t>(bytes);
        } else if (kind == "stall") {
            fault.kind = CommandFault::Kind::Stall;
            uint64_t ms = 0;
            if (colon == std::string::npos || !ParseOpcode(before, &fault.opcode))
                return NotUnderstood(why, given, kOpcodeTakes + std::string(", then :MS"));
            // Zero is refused because Execute takes a stall of 0 ms to mean that there is none.
            if (!ParseUnsigned(after, 10, 60000, &ms) || ms == 0)
                return NotUnderstood(why, given, "stall=OP:MS holds the device 1 to 60000 ms");
            fault.stallMs = static_cast<uint32_t>(ms);
        } else if (kind == "flip") {
            fault.kind = CommandFault::Kind::FlippedByte;
            fault.opcode = 0x28;
            uint64_t byte = 0;
            if (!ParseUnsigned(value, 10, (1u << 30) - 1, &byte))
                return NotUnderstood(why, given, "flip=BYTE turns over byte 0 to 1073741823 of a read");
            fault.flipByte = static_cast<uint32_t>(byte);
        } else if (kind == "narrow") {
            fault.kind = CommandFault::Kind::NarrowWindow;
            // The width is reduced while SET WINDOW (24h) is handled, so that is the only opcode
            // this fault can match.
            fault.opcode = 0x24;
            uint64_t units = 0;
            if (!ParseUnsigned(value, 10, 65535, &units) || units == 0)
                return NotUnderstood(why, given, "narrow=UNITS takes 1 to 65535 units off the window's width");
            fault.narrowUnits = static_cast<uint32_t>(units);
        } else {
            return NotUnderstood(why, given, kFaultKinds);
        }
        parsed.push_back(fault);
    }
    // Reached only when every entry parsed; the order is kept because TakeFault uses the first
    // match.
    faults->insert(faults->end(), parsed.begin(), parsed.end());
    return true;
}

}  // namespace qfemu
