# NaN and NA are one more key after +Inf inside every rank kernel; these
# matrices reach each kernel at NaN densities from none to all, with windows
# whose wanted rank falls among their NaN and windows where it does not.
nan_matrix <- function(nrow, ncol, density, kind = "continuous") {
  M <- random_matrix(nrow, ncol, kind)
  n <- round(density * length(M))
  at <- sample(length(M), n)
  M[at] <- rep_len(c(NaN, NA), n)
  M
}

test_that("every kernel matches the oracle at NaN densities 0, 0.1 %, 10 % and 100 %", {
  set.seed(41)
  # (w, k): the extrema, the 3 x 3, 5 x 5 and 7 x 7 medians, the pruned
  # network, the tiles.
  cases <- list(c(3, 1), c(3, 9), c(3, 5), c(3, 2), c(5, 13), c(5, 24), c(7, 25), c(7, 1), c(7, 49),
                c(9, 41), c(9, 70), c(11, 1), c(11, 121), c(13, 30))
  for (density in c(0, 0.001, 0.1, 1)) for (case in cases) {
    w <- as.integer(case[1])
    k <- as.integer(case[2])
    # 0.1 % needs a large matrix to hold any NaN at all.
    M <- if (density == 0.001) nan_matrix(60, 40, density) else nan_matrix(w + 12, w + 9, density, "few")
    info <- sprintf("density %g w=%d k=%d", density, w, k)
    expect_same_values(.Call("order_filter", M, w, k), order_oracle(M, w, k), info)
    if (k == (w * w + 1) / 2) expect_same_values(.Call("median_filter", M, w), order_oracle(M, w, k), info)
  }
})

test_that("max_filter and minmax_filter keep their rules at every NaN density", {
  set.seed(42)
  for (density in c(0, 0.001, 0.1, 1)) for (w in c(3L, 5L, 9L, 13L)) {
    M <- if (density == 0.001) nan_matrix(60, 40, density) else nan_matrix(w + 10, w + 7, density, "few")
    info <- sprintf("density %g w=%d", density, w)
    expect_same_values(.Call("max_filter", M, w), max_oracle(M, w), info)
    for (k in unique(c(0L, 1L, (w * w - 1L) %/% 2L, w * w - 2L)))
      expect_same_values(.Call("minmax_filter", M, w, k), minmax_oracle(M, w, k), paste(info, "k =", k))
  }
})

test_that("dense NaN decides exactly at the count where the rank meets it", {
  # Windows of 9 with 0..9 NaN: order k of a window holding c NaN is a number
  # while k <= 9 - c and missing from there on.
  set.seed(43)
  M <- nan_matrix(40, 40, 0.5)
  for (k in 1:9) expect_same_values(.Call("order_filter", M, 3L, k), order_oracle(M, 3, k), paste("k =", k))
  # +Inf and NaN side by side: +Inf is a number, ranked before NaN.
  values <- c(Inf, NaN, NA, -Inf, 0, -0, 1)
  M <- matrix(sample(values, 30 * 31, replace = TRUE), 30, 31)
  for (w in c(3L, 5L, 7L, 9L)) for (k in unique(c(1L, 2L, (w * w + 1L) %/% 2L, w * w - 1L, w * w)))
    expect_same_values(.Call("order_filter", M, w, k), order_oracle(M, w, k), sprintf("w=%d k=%d", w, k))
})
