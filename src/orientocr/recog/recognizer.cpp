/*
 * Finds the direction of a page by letting its text lines vote, with one entry point for kanji and
 * one for alphanumeric text. Each takes the lines from the caller's source, sets up a segmenter
 * and work memory, collects votes and turns them into an angle. The angle is set to undecided
 * before any work, so early returns leave a defined value. Buffers are released before the voting
 * result is checked, which covers success and failure alike.
 */
#include "recognizer.h"

#include <cstdio>
#include <cstdlib>

#include "alnum_voting.h"
#include "kanji_classifier.h"
#include "kanji_voting.h"

namespace orientocr {
namespace {

constexpr uint32_t kMinWorkSize = 65536;
constexpr int kVotedLines = 30;
constexpr int kLineBudget = 99;

}  // namespace

// On failure nothing is left allocated, so callers return without calling ReleaseRecognizer. On
// success they must call it once.
int InitRecognizer(const OcrImageDescriptor* image, SegmenterContext** segmenter, RecognizerWorkMemory* work) {
  if (CheckImageDescriptor(image) != 0) {
    std::fprintf(stderr, " *** recognition initialize error\n");
    return 6;
  }
  uint32_t size = SegmenterWorkSize(image);
  // Small images still get at least 65536 bytes.
  if (size < kMinWorkSize) size = kMinWorkSize;
  work->base = static_cast<uint8_t*>(std::malloc(size));
  if (work->base == nullptr) {
    work->used = 0;
    work->size = 0;
    return 3;
  }
  work->used = 0;
  work->size = size;
  *segmenter = CreateSegmenter(SegmenterSize(-1, -1, -1, 0));
  if (*segmenter == nullptr) {
    std::free(work->base);
    work->base = nullptr;
    return 2;
  }
  return 0;
}

int ReleaseRecognizer(SegmenterContext* segmenter, RecognizerWorkMemory* work) {
  DestroySegmenter(segmenter);
  std::free(work->base);
  work->base = nullptr;
  return 0;
}

int RecognizeDirectionKanji(const OcrImageDescriptor* image, int* angle, int pitchMode, int layoutMode,
                            TextLineSource source) {
  if (angle == nullptr) return OcrSetupFailed;
  *angle = OcrAngleUndecided;
  TextLineRecord lines[kMaxTextLines] = {};
  int n = source(image, lines, kMaxTextLines, layoutMode);
  if (n < 0) return OcrLineExtractionFailed;
  if (n == 0) return OcrUndecided;
  SegmenterContext* segmenter = nullptr;
  RecognizerWorkMemory work{};
  if (InitRecognizer(image, &segmenter, &work) != 0) return OcrSetupFailed;
  // The segmenter and work memory already exist here, so this failure has to release them.
  if (AllocKanjiClassifier() != 0) {
    ReleaseRecognizer(segmenter, &work);
    return OcrSetupFailed;
  }
  DirectionVotes votes{};
  int r = VoteLinesKanji(image, segmenter, &work, lines, n, votes.marginSum, votes.count, votes.wins,
                         votes.confidenceSum, kVotedLines, kLineBudget, pitchMode);
  FreeKanjiClassifier();
  ReleaseRecognizer(segmenter, &work);
  // Kanji voting reports success as 0, whereas VoteLinesAlnum reports it as 1; the two checks are
  // not interchangeable.
  if (r != 0) return OcrVotingError;
  return DecideDirectionKanji(votes, angle);
}

int RecognizeDirectionAlnum(const OcrImageDescriptor* image, int* angle, int layoutMode, TextLineSource source) {
  if (angle == nullptr) return OcrSetupFailed;
  *angle = OcrAngleUndecided;
  TextLineRecord lines[kMaxTextLines] = {};
  int n = source(image, lines, kMaxTextLines, layoutMode);
  if (n == 0) return OcrUndecided;
  SegmenterContext* segmenter = nullptr;
  RecognizerWorkMemory work{};
  if (InitRecognizer(image, &segmenter, &work) != 0) return OcrSetupFailed;
  AlnumScores scores{};
  int r = VoteLinesAlnum(image, segmenter, &work, lines, n, scores.scoreSum, scores.charCount, 6, kLineBudget,
                         kVotedLines, 50);
  ReleaseRecognizer(segmenter, &work);
  if (r != 1) return OcrVotingError;
  return DecideDirectionAlnum(scores, angle);
}

}  // namespace orientocr
