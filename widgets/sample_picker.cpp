/*
 * Resamples rows of 8-bit samples by nearest neighbour, through a precomputed map of source
 * positions. NearestMap builds such a map and SetMap derives bases and shuffles from it, so SetMap
 * has to run before rows are picked. PickRow then shuffles whole groups while 16-byte loads stay
 * inside the row, and leaves the remaining samples to a plain loop.
 */
#include "widgets/sample_picker.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLON_SHUFFLES 1
#endif

namespace {

#ifdef QUILLON_SHUFFLES
bool HasShuffles() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

// Groups [0, Groups) of Group target samples each, by one shuffle of the 16
// source bytes at each group's base.
template <int Group>
__attribute__((target("ssse3"))) void ShuffleGroups(const uint8_t* Source, uint8_t* Target, const int* Base,
                                                    const std::array<uint8_t, 16>* Shuffle, size_t Groups) {
  for (size_t g = 0; g < Groups; ++g) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + Base[g]));
    const __m128i picked = _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(Shuffle[g].data())));
    uint8_t* const out = Target + g * Group;
    if constexpr (Group == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), picked);
    } else if constexpr (Group == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), picked);
    } else {
      const int32_t word = _mm_cvtsi128_si32(picked);
      std::memcpy(out, &word, 4);
    }
  }
}
#else
bool HasShuffles() { return false; }
#endif

} // namespace

std::vector<int> TSamplePicker::NearestMap(int Source, int Target) {
  std::vector<int> map(static_cast<size_t>(std::max(Target, 0)));
  if (Source <= 0 || Target <= 0)
    return map;
  // The step is rounded to nearest and half a step is added to reach each centre: 4 samples into 6
  // give step 43691 and the map 0, 1, 1, 2, 3, 3. A step rounded up can carry the last positions
  // past the end when Target is large, hence the clamp to Source - 1.
  const int64_t step = ((static_cast<int64_t>(Source) << 16) + Target / 2) / Target;
  for (int i = 0; i < Target; ++i)
    map[static_cast<size_t>(i)] = static_cast<int>(std::min<int64_t>(Source - 1, (i * step + step / 2) >> 16));
  return map;
}

void TSamplePicker::SetMap(std::vector<int> Map) {
  FMap = std::move(Map);
  // Cleared before the early returns, so that a reused picker never pairs old shuffles with a new
  // map.
  FGroup = 0;
  FBase.clear();
  FShuffle.clear();
  if (!HasShuffles())
    return;
  const size_t count = FMap.size();
  for (int group : {16, 8, 4}) {
    const size_t g = static_cast<size_t>(group);
    bool fits = count >= g;
    // As the map never decreases, its ends bound the group. Shrinking by 3 spans 45, 21 and 9 for
    // groups of 16, 8 and 4, so 4 is chosen.
    for (size_t start = 0; fits && start + g <= count; start += g)
      fits = FMap[start + g - 1] - FMap[start] < 16;
    if (!fits)
      continue;
    FGroup = group;
    break;
  }
  if (FGroup == 0)
    return;
  const size_t g = static_cast<size_t>(FGroup), groups = count / g;
  FBase.resize(groups);
  FShuffle.assign(groups, {});
  for (size_t i = 0; i < groups; ++i) {
    FBase[i] = FMap[i * g];
    for (size_t k = 0; k < g; ++k)
      FShuffle[i][k] = static_cast<uint8_t>(FMap[i * g + k] - FBase[i]);
    // (bytes past the group's are not stored; they take the first sample)
  }
}

void TSamplePicker::PickPlain(const uint8_t* Source, uint8_t* Target, size_t From) const {
  const int* map = FMap.data();
  for (size_t x = From; x < FMap.size(); ++x)
    Target[x] = Source[map[x]];
}

void TSamplePicker::PickRow(const uint8_t* Source, int Readable, uint8_t* Target) const {
  size_t done = 0;
#ifdef QUILLON_SHUFFLES
  if (FGroup > 0) {
    // The groups whose 16 bytes lie inside the readable ones: a prefix, as
    // the bases grow.
    const auto inside = std::upper_bound(FBase.begin(), FBase.end(), Readable - 16) - FBase.begin();
    // A Readable below 16 leaves no groups, and the whole row is picked plainly.
    const size_t groups = static_cast<size_t>(std::max<ptrdiff_t>(inside, 0));
    switch (FGroup) {
    case 16:
      ShuffleGroups<16>(Source, Target, FBase.data(), FShuffle.data(), groups);
      break;
    case 8:
      ShuffleGroups<8>(Source, Target, FBase.data(), FShuffle.data(), groups);
      break;
    default:
      ShuffleGroups<4>(Source, Target, FBase.data(), FShuffle.data(), groups);
      break;
    }
    done = groups * static_cast<size_t>(FGroup);
  }
#else
  (void)Readable;
#endif
  PickPlain(Source, Target, done);
}
