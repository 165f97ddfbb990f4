// TSamplePicker: the nearest-neighbour resampling of one row of 8-bit
// samples. A map names, for each target sample, the source sample it takes;
// rows are picked by byte shuffles, a group of target samples at a time,
// where the processor has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class TSamplePicker {
public:
  // For each of Target samples in a row (or column), the one of Source
  // samples whose area holds the target sample's centre, in the 16.16 fixed
  // point of swscale's SWS_POINT (so that a centre on the boundary of two
  // lands where swscale's does).
  static std::vector<int> NearestMap(int Source, int Target);

  // Takes Map (non-decreasing source positions, all >= 0).
  void SetMap(std::vector<int> Map);
  const std::vector<int>& Map() const { return FMap; }

  // Target[x] = Source[Map()[x]] for every x of the map. Readable is how
  // many bytes from Source may be read (the row's stride, at least one
  // more than the map's last position): the shuffles read 16 bytes at a
  // time where that stays inside it.
  void PickRow(const uint8_t* Source, int Readable, uint8_t* Target) const;
  // The same, one sample at a time (what processors without byte shuffles
  // do); for tests to compare with.
  void PickRowPlain(const uint8_t* Source, uint8_t* Target) const { PickPlain(Source, Target, 0); }

  // The target samples a shuffle makes at once: 16, 8 or 4, the most for
  // which every group's samples lie within 16 source bytes; 0 when none
  // does (a map that shrinks by more than five) or the processor has no
  // byte shuffles.
  int Group() const { return FGroup; }

private:
  void PickPlain(const uint8_t* Source, uint8_t* Target, std::size_t From) const;

  std::vector<int> FMap;
  int FGroup = 0;
  // Per whole group: its first source position and the shuffle that takes
  // its samples from the 16 bytes there.
  std::vector<int> FBase;
  std::vector<std::array<uint8_t, 16>> FShuffle;
};
