# The rank filters pick a kernel by window size and order; these cases reach
# each of them through the entry points and hold it to the plain R oracles.
test_that("medians and orders of every kernel match the oracle", {
  set.seed(21)
  cases <- list(c(5, 13), c(7, 25), c(9, 41), c(11, 61), c(13, 85), c(15, 113),
                c(5, 3), c(7, 40), c(9, 2), c(11, 1), c(13, 169), c(9, 81), c(15, 1), c(15, 225))
  for (case in cases) for (kind in c("continuous", "few", "sorted")) {
    w <- case[1]
    k <- case[2]
    M <- random_matrix(w + 9, w + 7, kind)
    info <- sprintf("w=%d k=%d %s", w, k, kind)
    expected <- order_oracle(M, w, k)
    expect_identical(.Call("order_filter", M, as.integer(w), as.integer(k)), expected, info = info)
    if (k == (w * w + 1) / 2) expect_identical(.Call("median_filter", M, as.integer(w)), expected, info = info)
  }
})

test_that("short columns and odd column counts take the same results", {
  set.seed(22)
  for (w in c(5L, 7L, 9L, 11L)) for (extra in 0:3) {
    M <- random_matrix(w + extra, w + 2L * extra + 1L)
    info <- sprintf("w=%d extra=%d", w, extra)
    expect_identical(.Call("median_filter", M, w), order_oracle(M, w, (w * w + 1) / 2), info = info)
    expect_identical(.Call("order_filter", M, w, 2L), order_oracle(M, w, 2), info = info)
  }
})

test_that("small medians and extrema match on odd and even column counts, with NaN", {
  # The 3 x 3 and 5 x 5 medians finish two windows per pass and a last one
  # apart, the 7 x 7 median four and a last one to three; the extrema up to
  # 9 x 9 keep a ring of columns.
  set.seed(28)
  for (w in c(3L, 5L, 7L, 9L)) for (ncol in w + c(3L, 4L, if (w == 7L) c(1L, 2L, 5L))) {
    M <- random_matrix(w + 9L, ncol, "few")
    M[sample(length(M), 2)] <- c(NaN, NA)
    info <- sprintf("w=%d ncol=%d", w, ncol)
    if (w <= 7L) expect_same_values(.Call("median_filter", M, w), order_oracle(M, w, (w * w + 1) / 2), info)
    expect_same_values(.Call("order_filter", M, w, 1L), order_oracle(M, w, 1), info)
    expect_same_values(.Call("order_filter", M, w, w * w), order_oracle(M, w, w * w), info)
    expect_same_values(.Call("max_filter", M, w), max_oracle(M, w), info)
  }
})

test_that("medians from 9 x 9 on match the oracle across bands of rows, with NaN, infinities and zeros", {
  # Those medians work in bands of rows and in steps of four or eight windows:
  # 131 rows cross a band, the column counts end a step anywhere.
  set.seed(29)
  for (w in c(9L, 11L, 13L, 15L)) for (ncol in w + c(0L, 1L, 5L, w + 3L)) {
    M <- random_matrix(131L, ncol, "few")
    M[sample(length(M), 6)] <- c(NaN, NA, Inf, -Inf, 0, -0)
    info <- sprintf("w=%d ncol=%d", w, ncol)
    expect_same_values(.Call("median_filter", M, w), order_oracle(M, w, (w * w + 1) / 2), info)
  }
})

test_that("max_filter and the extreme orders agree with the oracle for wide windows", {
  set.seed(23)
  for (w in c(3L, 7L, 11L, 21L)) {
    M <- random_matrix(w + 6L, w + 11L, "normal")
    expect_identical(.Call("max_filter", M, w), max_oracle(M, w), info = w)
    expect_identical(.Call("order_filter", M, w, 1L), order_oracle(M, w, 1), info = w)
    expect_identical(.Call("order_filter", M, w, w * w), order_oracle(M, w, w * w), info = w)
  }
})

test_that("minmax_filter snaps the same way on the network and the sorted-window paths", {
  set.seed(24)
  for (w in c(3L, 5L, 9L, 13L)) for (k in unique(c(0L, 2L, (w * w - 1L) %/% 2L, w * w - 3L))) {
    M <- random_matrix(w + 5L, w + 6L, "few")
    expect_identical(.Call("minmax_filter", M, w, k), minmax_oracle(M, w, k), info = sprintf("w=%d k=%d", w, k))
  }
})

test_that("infinities, denormals and signed zeros come through exactly", {
  set.seed(25)
  values <- c(-Inf, Inf, 4.9e-324, -4.9e-324, 2.2e-308 / 4, 1e308, -1e308, 0.5, -0.5)
  for (w in c(3L, 5L, 9L, 11L)) {
    M <- matrix(sample(values, (w + 6) * (w + 4), replace = TRUE), w + 6, w + 4)
    for (k in unique(c(1L, 3L, (w * w + 1L) %/% 2L, w * w)))
      expect_identical(.Call("order_filter", M, w, k), order_oracle(M, w, k), info = sprintf("w=%d k=%d", w, k))
  }
  # A window of both zeros yields a zero; the sign is not fixed.
  Z <- matrix(rep(c(-0, 0), length.out = 81), 9, 9)
  for (w in c(3L, 5L, 9L)) for (k in c(1L, 2L, (w * w + 1L) %/% 2L)) {
    out <- .Call("order_filter", Z, w, k)
    expect_true(all(out == 0), info = sprintf("w=%d k=%d", w, k))
  }
  # Only +0 in the windows: no −0 may appear.
  P <- matrix(c(0, 1), 10, 11)
  expect_false(any(1 / .Call("median_filter", P, 5L) < 0))
})

test_that("windows holding NaN or NA keep their rule inside large fast-path matrices", {
  set.seed(26)
  for (w in c(3L, 5L, 9L, 13L)) {
    M <- random_matrix(w + 10L, w + 9L)
    M[sample(length(M), 3)] <- c(NaN, NA, NaN)
    M[1, 1] <- NaN  # top-left of the first window: max_filter's seed
    for (k in unique(c(1L, (w * w + 1L) %/% 2L, w * w)))
      expect_same_values(.Call("order_filter", M, w, k), order_oracle(M, w, k), sprintf("w=%d k=%d", w, k))
    expect_same_values(.Call("max_filter", M, w), max_oracle(M, w), sprintf("max w=%d", w))
    expect_same_values(.Call("minmax_filter", M, w, 1L), minmax_oracle(M, w, 1L), sprintf("minmax w=%d", w))
  }
})

test_that("a lone NaN anywhere is found by the kernels that look for it while reading", {
  set.seed(27)
  M0 <- random_matrix(9L, 11L)
  # Corners, edges and the columns after the last full block of 3 or 5.
  spots <- rbind(c(1, 1), c(9, 11), c(1, 11), c(9, 1), c(5, 10), c(9, 7), c(4, 11), c(2, 6))
  for (s in seq_len(nrow(spots))) {
    M <- M0
    M[spots[s, 1], spots[s, 2]] <- if (s %% 2) NaN else NA
    for (w in c(3L, 5L)) {
      for (k in c(1L, w * w))
        expect_same_values(.Call("order_filter", M, w, k), order_oracle(M, w, k), sprintf("spot %d w=%d k=%d", s, w, k))
      expect_same_values(.Call("max_filter", M, w), max_oracle(M, w), sprintf("max spot %d w=%d", s, w))
    }
    expect_same_values(.Call("median_filter", M, 3L), order_oracle(M, 3L, 5L), sprintf("median spot %d", s))
  }
})
