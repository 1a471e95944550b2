#!/usr/bin/env python3
"""Prints the merge plans of the separable medians for the window sizes in
PLANS (src/filters/rank/median_separable.cpp runs them).

Every window column (w rows) is sorted once. Blocks of g = 2, 4, ... columns,
aligned to a fixed phase, are merged once from two blocks of g / 2 and shared
by every window that holds them. A step computes `windows` (a power of two)
neighbouring windows: the columns all of them hold are merged once, then
each half of the windows adds the columns it holds besides, and so on down to
one window, which adds its own column. Every set of n of the window's
N = w * w values keeps only the ranks that can still be the median once the
other N - n values join: max(0, m - (N - n)) .. min(n - 1, m), m = (N - 1) / 2
(so a merge of two such bands holds the band of their union at a known
offset). The merges are Batcher's odd-even merges of the values that can
reach those ranks (sorting_networks.merged_band), or a bitonic selection
(sorting_networks.bitonic_band) where it takes fewer minima and maxima.

Each plan was picked by counting the minima and maxima per output pixel over
the number of windows per step, the largest block and its phase (the
comment above each plan gives the count). The merges are checked here on
every 0/1 input of sorted lists (by the 0/1 principle that covers every
input), and whole plans on random windows with many ties against a sort;
tests/native and tests/testthat check the kernel against the reference.

Usage: tools/median-separable-network.py > src/filters/rank/median_separable_network.h
"""
import itertools
import random

from sorting_networks import bitonic_band, merge_exchange, merged_band, prune, run

# w: (windows per step, largest block in columns, phase of the blocks
# relative to the first window of a step, merge a node's extra blocks into
# one list before adding them). The best plans for 13 x 13, (8, 2, 1, True),
# and 15 x 15, (8, 4, 0, False), measured no faster than the column tiles.
PLANS = {
    9: (4, 2, 1, False),
    11: (4, 4, 2, False),
}


def band(n, total):
    """Ranks of a set of n of a window's values that can be its median."""
    m = (total - 1) // 2
    return max(0, m - (total - n)), min(n - 1, m)


def ops(net):
    return sum(int(kl) + int(kh) for _, _, kl, kh in net)


def check_merge(net, la, lb, first, out):
    """Every pair of sorted 0/1 lists of lengths la and lb: out holds ranks
    first .. of their merge."""
    for za in range(la + 1):
        for zb in range(lb + 1):
            v = run(net, [0] * za + [1] * (la - za) + [0] * zb + [1] * (lb - zb))
            want = sorted([0] * (za + zb) + [1] * (la + lb - za - zb))
            assert [v[o] for o in out] == want[first:first + len(out)], (la, lb, za, zb)


def band_merge(la, na, lb, nb, total):
    """The network merging the kept bands (la and lb values, wires 0 .. and
    la ..) of two disjoint sets of na and nb values into the band of their
    union; returns it pruned and the wires of the band in order."""
    a1, _ = band(na, total)
    a2, _ = band(nb, total)
    a, b = band(na + nb, total)
    first, last = a - a1 - a2, b - a1 - a2
    lo, hi = list(range(la)), list(range(la, la + lb))
    pairs = []
    out = merged_band(lo, hi, first, last, pairs)
    best = (prune(pairs, out), out)
    size = last - first + 1
    if size & (size - 1) == 0 and la + lb >= last + 1:
        pairs = []
        out = bitonic_band(lo, hi, first, last, pairs)
        if ops(prune(pairs, out)) < ops(best[0]):
            best = (prune(pairs, out), out)
    check_merge(best[0], la, lb, first, best[1])
    return best


class Plan:
    def __init__(self, w, windows, largest, phase, extras_first):
        self.w, self.windows, self.phase = w, windows, phase
        self.total = w * w
        self.h = (w - 1) // 2
        self.levels = largest.bit_length()  # level l: blocks of 2^l columns
        assert largest <= windows and largest == 1 << (self.levels - 1)
        self.ranks = [len(range(*self.span(1 << l))) for l in range(self.levels)]
        self.column_sort = [(lo, hi, True, True) for lo, hi in merge_exchange(w)]
        for bits in itertools.product((0, 1), repeat=w):
            assert run(self.column_sort, bits) == sorted(bits)
        self.block_merges = []
        for l in range(1, self.levels):
            n = (1 << (l - 1)) * w
            net, out = band_merge(self.ranks[l - 1], n, self.ranks[l - 1], n, self.total)
            assert len(out) == self.ranks[l]
            self.block_merges.append((net, out))
        self.uses = []  # (column offset from the step's first window, level, position)
        self.nodes = []  # (inputs, network, outputs, destination)
        self.size = 0
        self.medians = []
        self.extras_first = extras_first
        self.build()

    def span(self, columns):
        a, b = band(columns * self.w, self.total)
        return a, b + 1

    def decompose(self, a, b):
        """Columns a .. b as aligned blocks, largest first."""
        blocks, c = [], a
        while c <= b:
            l = self.levels - 1
            while l > 0 and not ((c - self.phase) % (1 << l) == 0 and c + (1 << l) - 1 <= b):
                l -= 1
            blocks.append((c, l))
            c += 1 << l
        return sorted(blocks, key=lambda x: -x[1])

    def load(self, block):
        c, l = block
        for use in self.uses:
            if use[:2] == (c, l):
                return list(range(use[2], use[2] + self.ranks[l])), (1 << l) * self.w
        pos = self.size
        self.uses.append((c, l, pos))
        self.size += self.ranks[l]
        return list(range(pos, pos + self.ranks[l])), (1 << l) * self.w

    def merge(self, a, b):
        (pa, na), (pb, nb) = a, b
        net, out = band_merge(len(pa), na, len(pb), nb, self.total)
        dest = self.size
        self.size += len(out)
        self.nodes.append((pa + pb, net, out, dest))
        return list(range(dest, dest + len(out))), na + nb

    def add(self, current, blocks):
        lists = [self.load(b) for b in blocks]
        if self.extras_first and current is not None:
            extra = lists[0]
            for x in lists[1:]:
                extra = self.merge(extra, x)
            return self.merge(current, extra)
        for x in lists:
            current = x if current is None else self.merge(current, x)
        return current

    def node(self, s, g, current):
        if g == 1:
            assert current[1] == self.total and len(current[0]) == 1
            self.medians.append(current[0][0])
            return
        half, h = g // 2, self.h
        self.node(s, half, self.add(current, self.decompose(s + half - 1 - h, s + g - 2 - h)))
        self.node(s + half, half, self.add(current, self.decompose(s + h + 1, s + half + h)))

    def build(self):
        b, h = self.windows, self.h
        root = self.add(None, self.decompose(b - 1 - h, h))
        self.node(0, b, root)
        assert len(self.medians) == b
        assert min(c for c, _, _ in self.uses) >= -h and max(c + (1 << l) - 1 for c, l, _ in self.uses) <= b - 1 + h

    def cost(self):
        """Minima and maxima per output pixel."""
        per = ops(self.column_sort)
        for l, (net, _) in enumerate(self.block_merges, 1):
            per += ops(net) / (1 << l)
        return per + sum(ops(net) for _, net, _, _ in self.nodes) / self.windows

    def evaluate(self, image):
        """The step's medians of windows 0 .. windows - 1 on image[c][r]
        (columns from -h), run as the kernel runs the plan."""
        h, w = self.h, self.w

        def column(c):
            v = [image[c + h][r] for r in range(w)]
            return run(self.column_sort, v)

        def block(c, l):
            if l == 0:
                return column(c)
            g = 1 << (l - 1)
            net, out = self.block_merges[l - 1]
            v = run(net, block(c, l - 1) + block(c + g, l - 1))
            return [v[o] for o in out]

        s = [None] * self.size
        for c, l, pos in self.uses:
            s[pos:pos + self.ranks[l]] = block(c, l)
        for inputs, net, out, dest in self.nodes:
            v = run(net, [s[i] for i in inputs])
            s[dest:dest + len(out)] = [v[o] for o in out]
        return [s[m] for m in self.medians]

    def check(self, trials):
        rng = random.Random(self.w)
        h, w = self.h, self.w
        for t in range(trials):
            levels = rng.choice([2, 3, 5, 1000])
            image = [[rng.randrange(levels) for _ in range(w)] for _ in range(self.windows + w - 1)]
            got = self.evaluate(image)
            for k in range(self.windows):
                values = sorted(x for c in range(k, k + w) for x in image[c])
                assert got[k] == values[(self.total - 1) // 2], (self.w, t, k)


def ints(values):
    return ", ".join(map(str, values))


def network(name, net):
    if not net:
        return "constexpr Comparator %s[1] = {};\n" % name
    rows = ",\n".join("    {%d, %d, %s, %s}" % (lo, hi, str(kl).lower(), str(kh).lower()) for lo, hi, kl, kh in net)
    return "constexpr Comparator %s[] = {\n%s,\n};\n" % (name, rows)


def emit(plan):
    w = plan.w
    out = []
    out.append("// %d x %d: %d windows a step, blocks of up to %d columns at phase %d; %.1f minima and\n"
               "// maxima per pixel.\n" % (w, w, plan.windows, 1 << (plan.levels - 1), plan.phase, plan.cost()))
    out.append("namespace median%d {\n" % w)
    out.append("// Sorts the %d rows of one window column. %d comparators.\n" % (w, len(plan.column_sort)))
    out.append(network("column_sort", plan.column_sort))
    for l, (net, order) in enumerate(plan.block_merges, 1):
        out.append("// Two blocks of %d columns (their %d kept ranks each) into one of %d. %d comparators.\n"
                   % (1 << (l - 1), plan.ranks[l - 1], 1 << l, len(net)))
        out.append(network("block_merge%d" % l, net))
        out.append("constexpr int block_order%d[] = {%s};\n" % (l, ints(order)))
    for k, (inputs, net, order, dest) in enumerate(plan.nodes):
        out.append("// Step node %d: %d values into %d. %d comparators.\n" % (k, len(inputs), len(order), len(net)))
        out.append("constexpr int node%d_in[] = {%s};\n" % (k, ints(inputs)))
        out.append(network("node%d_net" % k, net))
        out.append("constexpr int node%d_out[] = {%s};\n" % (k, ints(order)))
    out.append("}  // namespace median%d\n" % w)
    merges = ", ".join("BlockMerge<median%d::block_merge%d, median%d::block_order%d>" % (w, l, w, l)
                       for l in range(1, plan.levels))
    nodes = ",\n                        ".join(
        "StepNode<median%d::node%d_in, median%d::node%d_net, median%d::node%d_out, %d>" % (w, k, w, k, w, k, d)
        for k, (_, _, _, d) in enumerate(plan.nodes))
    uses = ", ".join("BlockUse<%d, %d, %d>" % u for u in plan.uses)
    out.append("""struct MedianPlan%d {
  static constexpr int window = %d, windows = %d, levels = %d, phase = %d, step_size = %d;
  static constexpr int ranks[levels] = {%s};
  static constexpr int medians[windows] = {%s};
  using column_sort = Network<median%d::column_sort>;
  using block_merges = List<%s>;
  using uses = List<%s>;
  using nodes = List<%s>;
};
""" % (w, w, plan.windows, plan.levels, plan.phase, plan.size, ints(plan.ranks), ints(plan.medians), w, merges, uses,
       nodes))
    return "".join(out)


plans = [Plan(w, *PLANS[w]) for w in sorted(PLANS)]
for p in plans:
    p.check(300)

print("""// Generated by tools/median-separable-network.py; do not edit.
// Merge plans of the separable medians (see the script for their derivation).
#pragma once

#include "filters/rank/median_separable_plan.h"

namespace quorvel {
""")
for p in plans:
    print(emit(p))
print("}  // namespace quorvel")
