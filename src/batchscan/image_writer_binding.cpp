/*
 * Loads the TIFF and PDF writer libraries on first request and hands out their entry points. One
 * process-wide state, guarded by its mutex, holds the folder, the library handles and the
 * functions found. What has been obtained is kept, while a failed load or lookup leaves null and
 * is tried again at the next request. A changed folder therefore affects only a library that has
 * not been loaded yet.
 */
#include "image_writer_binding.h"

#include <mutex>

#include "util_settings.h"
#include "win32/module.h"

namespace batchscan {

namespace {

struct OrdinalName {
    int ordinal;
    const char* name;
};

constexpr OrdinalName kTiffOrdinals[] = {{kTiffWriterOrdinal, TIFF_WRITER_EXPORT_NAME}};

struct WriterState {
    std::mutex lock;
    std::string folder;
    HMODULE tiff = nullptr;
    HMODULE pdf = nullptr;
    TiffWriteDibProc tiffWrite = nullptr;
    Bmps2PdfProc pdfWrite = nullptr;
};

// Built on the first call, so it is ready even for a caller that runs during static
// initialisation.
WriterState& State() {
    static WriterState state;
    return state;
}

HMODULE LoadWriter(const std::string& folder, const char* name) {
    // By absolute path: the writers live beside the program.
    std::string path = folder.empty() ? ProgramFolder() : folder;
    if (path.back() != '/') path += '/';
    return LoadLibraryA((path + name).c_str());
}

}  // namespace

const char* TiffWriterOrdinalName(int ordinal) {
    for (const OrdinalName& entry : kTiffOrdinals)
        if (entry.ordinal == ordinal) return entry.name;
    return nullptr;
}

void SetImageWriterFolder(const std::string& folder) {
    WriterState& state = State();
    std::lock_guard guard(state.lock);
    state.folder = folder;
}

TiffWriteDibProc TiffWriter() {
    WriterState& state = State();
    std::lock_guard guard(state.lock);
    if (!state.tiffWrite) {
        // The handle is kept even when the export is missing, so a later call repeats only the
        // lookup.
        if (!state.tiff) state.tiff = LoadWriter(state.folder, "TIFF32.dll");
        if (state.tiff) {
            state.tiffWrite = reinterpret_cast<TiffWriteDibProc>(
                GetProcAddress(state.tiff, TiffWriterOrdinalName(kTiffWriterOrdinal)));
        }
    }
    return state.tiffWrite;
}

Bmps2PdfProc PdfWriter() {
    WriterState& state = State();
    std::lock_guard guard(state.lock);
    if (!state.pdfWrite) {
        if (!state.pdf) state.pdf = LoadWriter(state.folder, "PDFLIB.dll");
        if (state.pdf) state.pdfWrite = reinterpret_cast<Bmps2PdfProc>(GetProcAddress(state.pdf, PDF_WRITER_EXPORT_NAME));
    }
    return state.pdfWrite;
}

}  // namespace batchscan
