// The vocabulary of the separable median plans (generated into
// filters/rank/median_separable_network.h, run by median_separable.cpp): types
// that carry the tables of one plan, so that the kernel unrolls every merge
// with its wires in registers or fixed stack slots.
#pragma once

#include "filters/comparator_network.h"

namespace quorvel {

template <class... Items>
struct List {
  static constexpr int size = int(sizeof...(Items));
};

// A network sorting one window column in place.
template <const auto& Net>
struct Network {};

// Two kept bands of a level's blocks (wires 0 .. and ranks ..) into the next
// level's; Order lists the wires that then hold its ranks.
template <const auto& Net, const auto& Order>
struct BlockMerge {};

// The block of level Level (2^Level columns) starting Offset columns from the
// step's first window, loaded into the step's values from At.
template <int Offset, int Level, int At>
struct BlockUse {
  static constexpr int offset = Offset, level = Level, at = At;
};

// One merge of a step: the step's values In are merged by Net, and the wires
// Out (in rank order) stored from Dest.
template <const auto& In, const auto& Net, const auto& Out, int Dest>
struct StepNode {};

}  // namespace quorvel
