"""Comparator networks for the median generators (tools/median5-network.py,
tools/median7-network.py): Batcher's merges and sorts, pruning to the wanted
outputs, merges of sorted lists cut to a band of ranks, a bit-parallel runner
for checks on 0/1 inputs, and the C++ table printer.

A network is a list of (low, high) pairs, or after pruning of (low, high,
keep_low, keep_high): the smaller value goes to wire low, the larger to high.
"""


def odd_even_merge(lo, hi, out):
    """Appends comparators merging sorted wire lists lo and hi; returns the
    wires in merged order."""
    if not lo or not hi:
        return lo + hi
    if len(lo) == 1 and len(hi) == 1:
        out.append((lo[0], hi[0]))
        return lo + hi
    even = odd_even_merge(lo[0::2], hi[0::2], out)
    odd = odd_even_merge(lo[1::2], hi[1::2], out)
    merged = [even[0]]
    rest = even[1:]
    n = min(len(odd), len(rest))
    for k in range(n):
        out.append((odd[k], rest[k]))
        merged += [odd[k], rest[k]]
    return merged + odd[n:] + rest[n:]


def prune(pairs, wanted):
    """Keeps the comparators that the wanted wires depend on, each with the
    outputs that are read later."""
    needed = set(wanted)
    kept = []
    for low, high in reversed(pairs):
        keep_low, keep_high = low in needed, high in needed
        if keep_low or keep_high:
            kept.append((low, high, keep_low, keep_high))
            needed.update((low, high))
    return kept[::-1]


def merge_exchange(n):
    """Batcher's merge exchange sort of n wires (Knuth, Algorithm 5.2.2M)."""
    t = (n - 1).bit_length()
    out = []
    p = 1 << (t - 1)
    while p > 0:
        q, r, d = 1 << (t - 1), 0, p
        while True:
            out += [(i, i + d) for i in range(n - d) if (i & p) == r]
            if q == p:
                break
            d, q, r = q - p, q >> 1, p
        p >>= 1
    return out


def merged_band(lo_list, hi_list, first, last, out):
    """Merges sorted wire lists and returns the wires of ranks first..last of
    the merge. Values that cannot reach those ranks are left out before the
    merge: the k-th of one list has at least k values below it, and at most k
    plus the length of the other."""
    a, b = len(lo_list), len(hi_list)
    la, lb = max(0, first - b), max(0, first - a)
    merged = odd_even_merge(lo_list[la:last + 1], hi_list[lb:last + 1], out)
    return merged[first - la - lb:last - la - lb + 1]


def bitonic_band(lo_list, hi_list, first, last, out):
    """The same as merged_band, with sorted lists whose lengths add up to
    last + 1 or more and a band of a power of two: pairing the k-th of one
    list with the (last - k)-th of the other, the smaller of each pair (and
    the unpaired values) are the last + 1 smallest values, in a bitonic order
    (rising, then falling). Half-cleaners (Batcher's bitonic merger, the
    order filled with -inf to the band times a power of two) keep the larger
    half of such an order, again bitonic, until the band's values remain; a
    bitonic sorter orders them."""
    a, b = len(lo_list), len(hi_list)
    band = last - first + 1
    assert a + b >= last + 1 and band & (band - 1) == 0
    order = []
    for k in range(last + 1):
        partner = last - k
        if k >= a:
            order.append(hi_list[partner])
        elif partner >= b:
            order.append(lo_list[k])
        else:
            out.append((lo_list[k], hi_list[partner]))
            order.append(lo_list[k])
    # Filled at its falling end, the order stays bitonic; the halves kept
    # later need no filling (a kept half may be bitonic only cyclically).
    size = band
    while size < len(order):
        size *= 2
    while size > band:
        size //= 2
        upper = []
        for k in range(size):
            if k + size >= len(order):
                upper.append(order[k])  # against -inf
            else:
                out.append((order[k], order[k + size]))
                upper.append(order[k + size])
        order = upper
    size = band // 2
    while size >= 1:
        for start in range(0, band, 2 * size):
            for k in range(start, start + size):
                out.append((order[k], order[k + size]))
        size //= 2
    return order


def run(net, values):
    v = list(values)
    for c in net:
        low, high = c[0], c[1]
        v[low], v[high] = min(v[low], v[high]), max(v[low], v[high])
    return v


def run_bits(net, wires):
    """Runs a network on wires that each hold one bit per 0/1 input: the
    minimum of two bits is their and, the maximum their or."""
    v = list(wires)
    for c in net:
        low, high = c[0], c[1]
        v[low], v[high] = v[low] & v[high], v[low] | v[high]
    return v


def table(name, net):
    rows = ",\n".join("    {%d, %d, %s, %s}" % (lo, hi, str(kl).lower(), str(kh).lower())
                      for lo, hi, kl, kh in net)
    return "constexpr Comparator %s[] = {\n%s,\n};\n" % (name, rows)
