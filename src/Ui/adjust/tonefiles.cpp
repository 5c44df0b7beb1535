/*
 * Reads and writes the tone tools' curve and level files as plain text. A read pulls the whole
 * file into a string, walks it with a ToneScanner and lets a lambda for the format fill
 * temporaries, which reach the caller's channels when everything has passed. A write first builds
 * its list of text chunks and then puts them out one by one through WriteFile. CurveFileText joins
 * the same chunks, so its text matches what WriteCurveFile stores.
 */
#include "tonefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pagebase.h"
#include "regular_file.h"
#include "qfui/qfui.h"
#include "win32/win32.h"

namespace {

// Reads the whole file: false when there is none to read; `refused` when
// it is no tone file to read (not a regular file, too long).
bool ReadWhole(const std::string& path, std::string* text, bool* refused) {
  *refused = false;
  std::string why;
  if (qffile::ReadRegularFile(path, kMaxToneFileSize, text, &why)) return true;
  *refused = errno == EINVAL || errno == EFBIG;
  // A refused file still returns true, so ReadToneFile goes on to its refused test and shows the
  // invalid message. Other errors return false and end silently as kNotOpened.
  return *refused;
}

// Decimal numbers separated by blanks after a four-letter header.
class ToneScanner {
public:
  explicit ToneScanner(const std::string& text) : text_(text) {}

  // Blanks are skipped before each letter and none is required after the last, so "C R V 1" and
  // "CRV1" both scan like "CRV 1".
  bool Header(const char* letters) {
    for (const char* l = letters; *l; ++l) {
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != *l) return false;
      ++pos_;
    }
    return true;
  }

  bool Number(long* out) {
    SkipBlanks();
    if (pos_ >= text_.size()) return false;
    const char* start = text_.c_str() + pos_;
    char* end = nullptr;
    // strtol reports overflow through errno alone, so a stale value has to be cleared first.
    errno = 0;
    const long v = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE) return false;
    pos_ += static_cast<size_t>(end - start);
    *out = v;
    return true;
  }

  // Nothing but blanks may follow the last number.
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= text_.size();
  }

private:
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' ||
                                   text_[pos_] == '\n'))
      ++pos_;
  }

  // Held by reference: the string must outlive the scanner, as the local in ReadToneFile does.
  const std::string& text_;
  size_t pos_ = 0;
};

ToneFileRead Invalid(HWND owner) {
  MessageBoxA(owner, PageString(1150), "", MB_OK | MB_ICONEXCLAMATION);
  return ToneFileRead::kInvalid;
}

bool InRange(long v, long low, long high) { return v >= low && v <= high; }

// Writes one chunk, flushes and checks it.
bool WriteChunk(FILE* f, const std::string& chunk) {
  if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) return false;
  // Flushing after each chunk brings a write error up here, so the loop in WriteFile can stop at
  // once.
  return std::fflush(f) == 0 && !std::ferror(f);
}

// Opens a regular file for writing, emptied; the open never waits (a FIFO).
FILE* OpenForWriting(const std::string& path) {
  // Opened without O_TRUNC: the old contents stay until fstat has shown a regular file, and
  // ftruncate empties it then. O_NONBLOCK serves the open itself and is cleared again before
  // writing.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  struct stat status{};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "wb");
  // On success the stream owns the descriptor and fclose closes both; on failure it still has to
  // be closed here.
  if (!f) close(fd);
  return f;
}

template <class Chunks>
bool WriteFile(const std::string& path, const Chunks& chunks, HWND owner) {
  qfui::WaitCursor wait;
  FILE* f = OpenForWriting(path);
  if (!f) {
    MessageBoxA(owner, PageString(1085), "", MB_OK | MB_ICONINFORMATION);
    // True although nothing was written: false would make the caller delete the path, which may
    // hold an existing file that could not be opened.
    return true;
  }
  bool ok = true;
  for (const std::string& chunk : chunks) {
    if (!WriteChunk(f, chunk)) {
      ok = false;
      break;
    }
  }
  // Closes after a failed chunk too, and an error reported at closing counts as a failed write.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) MessageBoxA(owner, PageString(1087), "", MB_OK | MB_ICONEXCLAMATION);
  return ok;
}

// Reads a file of the header's kind: the header, its version number, the
// channels (readChannels) and nothing after them. Anything else is invalid.
template <class ReadChannels>
ToneFileRead ReadToneFile(const std::string& path, const char* header, HWND owner,
                          ReadChannels readChannels) {
  qfui::WaitCursor wait;
  std::string text;
  bool refused = false;
  if (!ReadWhole(path, &text, &refused)) return ToneFileRead::kNotOpened;
  if (refused) return Invalid(owner);
  ToneScanner scan(text);
  long version = 0;
  // The version has to be a number; its value is not compared.
  if (!scan.Header(header) || !scan.Number(&version)) return Invalid(owner);
  if (!readChannels(scan) || !scan.AtEnd()) return Invalid(owner);
  return ToneFileRead::kOk;
}

// Each item ends in a blank, which AtEnd accepts after the last one. A channel with the points 0,0
// and 255,255 gives "2 0 0 255 255 ".
std::vector<std::string> CurveChunks(const CurveChannels& channels) {
  std::vector<std::string> chunks{"CRV 1 "};
  for (const auto& points : channels) {
    chunks.push_back(std::to_string(points.size()) + " ");
    for (const CurvePoint& p : points) chunks.push_back(std::to_string(p.x) + " " + std::to_string(p.y) + " ");
  }
  return chunks;
}

}  // namespace

std::string CurveFileText(const CurveChannels& channels) {
  std::string text;
  for (const std::string& chunk : CurveChunks(channels)) text += chunk;
  return text;
}

ToneFileRead ReadCurveFile(const std::string& path, CurveChannels* channels, HWND owner) {
  CurveChannels read;
  const ToneFileRead result = ReadToneFile(path, "CRV", owner, [&read](ToneScanner& scan) {
    for (auto& points : read) {
      long count = 0;
      // Points beyond the editor's 15 are dropped; a count no file of the editor holds is refused.
      if (!scan.Number(&count) || !InRange(count, 1, 256)) return false;
      for (long i = 0; i < count; ++i) {
        long x = 0, y = 0;
        if (!scan.Number(&x) || !scan.Number(&y)) return false;
        if (!InRange(x, 0, 255) || !InRange(y, 0, 255)) return false;
        // Surplus pairs are still scanned and checked, so the next channel starts at its own
        // count: with a count of 20, 15 points are stored and 5 dropped.
        if (static_cast<int>(points.size()) < kMaxCurvePoints)
          points.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y)});
      }
    }
    return true;
  });
  if (result == ToneFileRead::kOk) *channels = read;
  return result;
}

ToneFileRead ReadLevelFile(const std::string& path, LevelChannels* channels, HWND owner) {
  LevelChannels read;
  const ToneFileRead result = ReadToneFile(path, "HST", owner, [&read](ToneScanner& scan) {
    for (LevelPoints& levels : read) {
      long black = 0, mid = 0, white = 0;
      if (!scan.Number(&black) || !scan.Number(&mid) || !scan.Number(&white)) return false;
      // Checked as long, so that the casts to int below cannot change a value.
      if (!InRange(black, 0, 255) || !InRange(mid, 0, 255) || !InRange(white, 0, 255)) return false;
      // Levels 0 5 10 just pass; 0 4 10 fail, as mid is 4 above black.
      if (!LevelsInOrder(int(black), int(mid), int(white))) return false;
      levels = {static_cast<int>(black), static_cast<int>(mid), static_cast<int>(white)};
    }
    return true;
  });
  if (result == ToneFileRead::kOk) *channels = read;
  return result;
}

bool WriteCurveFile(const std::string& path, const CurveChannels& channels, HWND owner) {
  return WriteFile(path, CurveChunks(channels), owner);
}

bool WriteLevelFile(const std::string& path, const LevelChannels& channels, HWND owner) {
  std::vector<std::string> chunks{"HST 1 "};
  for (const LevelPoints& l : channels)
    chunks.push_back(std::to_string(l.black) + " " + std::to_string(l.mid) + " " + std::to_string(l.white) + " ");
  return WriteFile(path, chunks, owner);
}
