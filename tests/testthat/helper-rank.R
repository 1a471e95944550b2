# Plain R oracles of the rank filters: sort with NaN and NA last, then read
# the documented position.
sorted_window <- function(v) sort(as.vector(v), na.last = TRUE)

order_oracle <- function(M, w, k) window_reference(M, w, function(v, x) sorted_window(v)[k])

median_oracle <- function(M, w) order_oracle(M, w, (w * w + 1) / 2)

# The running rule: seeded with the top-left value, replaced only by strictly
# greater ones.
max_oracle <- function(M, w) window_reference(M, w, function(v, x) {
  v <- as.vector(v)
  d <- v[1]
  for (value in v[-1]) if (isTRUE(value > d)) d <- value
  d
})

# The k-th smallest or k-th largest, whichever is strictly nearer the centre.
minmax_oracle <- function(M, w, k) window_reference(M, w, function(v, x) {
  s <- sorted_window(v)
  lo <- s[k + 1]
  hi <- s[w * w - k]
  if (isTRUE((x - lo) > (hi - x))) hi else lo
})
