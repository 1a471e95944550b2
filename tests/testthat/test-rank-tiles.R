# Ranks other than the two ends of windows from 5 x 5 on (but for the 5 x 5
# and 7 x 7 medians) are computed by tiles of up to 48 x 48 outputs; these
# matrices hold several tiles each way, so that windows meet every seam, with
# NaN and NA in some tiles only.
test_that("orders, medians and snaps agree with the oracle across tile seams", {
  set.seed(31)
  for (kind in c("continuous", "few")) {
    M <- random_matrix(140, 78, kind)
    M[cbind(c(3, 100, 70), c(5, 60, 77))] <- c(NaN, NA, NaN)
    for (case in list(c(9, 41), c(9, 7), c(7, 10), c(13, 150))) {
      w <- as.integer(case[1])
      k <- as.integer(case[2])
      info <- sprintf("%s w=%d k=%d", kind, w, k)
      expect_identical(.Call("order_filter", M, w, k), order_oracle(M, w, k), info = info)
    }
    expect_identical(.Call("median_filter", M, 11L), order_oracle(M, 11L, 61L), info = kind)
    expect_identical(.Call("minmax_filter", M, 9L, 3L), minmax_oracle(M, 9L, 3L), info = kind)
  }
})

# Larger windows, up to 67, take the same tiles (these cross their seams), and
# those from 69 on binned tiles: counts per column over bins of a tile's
# ranks; NaN and NA in some tiles. 67 and 69 are the two sides of the handover.
test_that("large windows agree with the oracle across tile seams", {
  set.seed(32)
  for (kind in c("continuous", "few")) {
    M <- random_matrix(120, 101, kind)
    M[cbind(c(3, 100, 70, 71), c(5, 60, 77, 77))] <- c(NaN, NA, NaN, NA)
    for (case in list(c(27, 365), c(41, 841), c(41, 2), c(41, 1600), c(57, 1625), c(67, 2245), c(69, 2381), c(73, 2665))) {
      w <- as.integer(case[1])
      k <- as.integer(case[2])
      expect_same_values(.Call("order_filter", M, w, k), order_oracle(M, w, k), sprintf("%s w=%d k=%d", kind, w, k))
    }
    expect_same_values(.Call("minmax_filter", M, 41L, 5L), minmax_oracle(M, 41L, 5L), kind)
  }
})
