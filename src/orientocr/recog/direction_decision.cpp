/*
 * Checks the page descriptor and turns the per-orientation tallies of either voting path into an
 * angle. Both rules give up when an orientation has no characters, which also keeps their averages
 * from dividing by zero. The kanji rule tries average margin, then wins, then a combined strength,
 * and the first test that holds decides; the alphanumeric rule compares average scores. An
 * undecided result still writes OcrAngleUndecided, so the angle is set on both outcomes.
 */
#include "direction_decision.h"

#include <cstdio>

namespace orientocr {

int CheckImageDescriptor(const OcrImageDescriptor* image) {
  if (image == nullptr || image->data == nullptr) return -1;
  if (image->bytesPerLine <= 0 || image->width <= 0 || image->height <= 0 || image->dpi <= 0) return -1;
  // rowBits is a multiple of 8, so the longest row accepted is 4095 bytes, or 32760 bits.
  const int64_t rowBits = int64_t{image->bytesPerLine} * 8;
  if (image->width > rowBits) return -1;
  if (rowBits > 32767 || image->height > 32767) return -1;
  return 0;
}

void SortOrientationsDescending(int order[4], const int64_t value[4]) {
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      if (value[order[i]] < value[order[j]]) {
        const int t = order[i];
        order[i] = order[j];
        order[j] = t;
      }
    }
  }
}

namespace {

int Decided(int k, int* angle) {
  *angle = k * 90;
  return OcrDecided;
}

int Undecided(int* angle) {
  *angle = OcrAngleUndecided;
  return OcrUndecided;
}

}  // namespace

int DecideDirectionKanji(const DirectionVotes& votes, int* angle) {
  int32_t m = 0;
  for (int k = 0; k < 4; ++k) {
    if (votes.count[k] == 0) return Undecided(angle);
    if (votes.count[k] > m) m = votes.count[k];
  }
  int64_t factor;
  // The fewer characters counted, the further the best average margin must lead: with m = 12, a
  // ratio of 900 beats a runner-up of 224 (896) but not one of 225 (900).
  if (m >= 20) {
    factor = 2;
  } else if (m >= 10) {
    factor = 4;
  } else if (m >= 5) {
    factor = 100;
  } else {
    std::fprintf(stderr, "recongized char is too short(%d)\n", m);
    return Undecided(angle);
  }

  // Sums of margins and confidences over a page can pass 2^31 once scaled,
  // so the ratios and products are taken in 64 bits.
  int64_t ratio[4];
  int64_t wins[4];
  for (int k = 0; k < 4; ++k) {
    ratio[k] = int64_t{votes.marginSum[k]} * 100 / votes.count[k];
    wins[k] = votes.wins[k];
  }
  int t[4] = {0, 1, 2, 3};
  int w[4] = {0, 1, 2, 3};
  SortOrientationsDescending(t, ratio);
  SortOrientationsDescending(w, wins);
  const int t1 = t[0], t2 = t[1];
  const int w1 = w[0], w2 = w[1];

  if (ratio[t1] > factor * ratio[t2]) return Decided(t1, angle);
  if (votes.marginSum[t1] == votes.marginSum[t2]) return Undecided(angle);
  // Also keeps the division by wins in the next test off zero.
  if (votes.wins[t1] == 0) return Undecided(angle);

  // t1 needs the most wins, at least five times those in second place, and an average confidence
  // of 5.1 or more, since the integer quotient must exceed 50.
  if (votes.wins[t1] == votes.wins[w1] && wins[t1] >= 5 * wins[w2] &&
      int64_t{votes.confidenceSum[t1]} * 10 / votes.wins[t1] > 50) {
    return Decided(t1, angle);
  }

  int64_t strength[4];
  for (int k = 0; k < 4; ++k) {
    strength[k] = votes.wins[k] == 0
                      ? 0
                      : int64_t{votes.confidenceSum[k]} * votes.marginSum[k] / votes.wins[k];
  }
  int u[4] = {0, 1, 2, 3};
  SortOrientationsDescending(u, strength);
  const int u1 = u[0], u2 = u[1];
  bool mostWins = true;
  for (int k = 0; k < 4; ++k) {
    if (votes.wins[t1] < votes.wins[k]) mostWins = false;
  }
  if (strength[u1] > strength[u2] && t1 == u1 && mostWins && strength[u1] > 3 * strength[u2]) {
    return Decided(t1, angle);
  }
  return Undecided(angle);
}

int DecideDirectionAlnum(const AlnumScores& scores, int* angle) {
  int32_t largest = 0;
  for (int k = 0; k < 4; ++k) {
    if (scores.charCount[k] == 0) return Undecided(angle);
    if (scores.charCount[k] > largest) largest = scores.charCount[k];
  }
  if (largest < 10) return Undecided(angle);
  int64_t mean[4];
  for (int k = 0; k < 4; ++k) mean[k] = int64_t{scores.scoreSum[k]} / scores.charCount[k];
  // Each pair sends its better mean forward. Ties go to 1, to 3, and then to the second pair:
  // means 40 40 30 70 give a = 1, b = 3 and an angle of 270.
  const int a = mean[0] <= mean[1] ? 1 : 0;
  const int b = mean[2] <= mean[3] ? 3 : 2;
  return Decided(mean[a] > mean[b] ? a : b, angle);
}

}  // namespace orientocr
