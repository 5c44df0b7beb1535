/*
 * Builds a throwaway installation on disk for one test and reads back what was logged during it.
 * The constructor lays out the folders and copies the module in; identity values and a protocol
 * manager are added only when a test calls for them. LogOf selects lines by their first field.
 */
#include "installation.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "win32/module.h"
#include "win32/registry.h"

namespace tdstest {

namespace fs = std::filesystem;

Values InstallerValues(const std::string& installDirectory) {
    return {{"VersionInfo", "1.02 Mar,2001"},     {"Manufacturer", "Orvane Incorporation"},
            {"ProductFamily", "Film Scanners"},    {"ProductName", "Orvane QF-70/90"},
            {"DeviceName", "QF-90 SCSI"},          {"InstallDirectory", installDirectory}};
}

// log_ takes its path from root_, which works because the header declares root_ first and members
// are built in that order.
Installation::Installation(const std::string& folderName)
    : log_("QF_FAKE_TPM_LOG", root_.file("tpm.log")), folderName_(folderName) {
    windows_ = root_.file("windows");
    folder_ = windows_ + "/twain_32/" + folderName;
    fs::create_directories(folder_);
    fs::copy_file(SCANDS_PATH, sourceFile());
}

// The module is released here, before the members' destructors run, root_ among them.
Installation::~Installation() { FreeSource(); }

void Installation::WriteIdentityKey(const Values& values) const {
    const std::string key = std::string("Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF\\") +
                            folderName_;
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &handle, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create the identity key");
    // The size of a REG_SZ value counts the terminating null: "QF-90 SCSI" has 10 characters and
    // is written as 11 bytes.
    for (const auto& [name, text] : values)
        RegSetValueExA(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(handle);
}

void Installation::InstallProtocolManager(const char* builtFile) const {
    fs::copy_file(builtFile, folder_ + "/qftpm.so", fs::copy_options::overwrite_existing);
}

DSENTRYPROC Installation::LoadSource() {
    module_ = LoadLibraryA(sourceFile().c_str());
    if (!module_) throw std::runtime_error("cannot load scands.ds");
    return reinterpret_cast<DSENTRYPROC>(GetProcAddress(module_, "DS_Entry"));
}

void Installation::FreeSource() {
    if (module_) FreeLibrary(module_);
    // Clearing the handle lets a test free the source early; the destructor's call then does
    // nothing.
    module_ = nullptr;
}

std::vector<std::string> Installation::Log() const {
    std::vector<std::string> lines;
    std::ifstream in(root_.file("tpm.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Installation::LogOf(const std::string& kind) const {
    std::vector<std::string> lines;
    // Fields gives at least one field even for an empty line, so [0] needs no check.
    for (const std::string& line : Log())
        if (Fields(line)[0] == kind) lines.push_back(line);
    return lines;
}

// Empty fields are kept so that positions hold: "a||b" gives "a", "" and "b".
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t end = line.find('|', start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

std::string Hex(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

}  // namespace tdstest
