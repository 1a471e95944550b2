# Plain R transcriptions of the documented summation orders. R's doubles follow
# the same IEEE rules, so the library must match them bit for bit. sum() is
# avoided on purpose: it accumulates in extended precision.
interior_rows <- function(n, h) seq_len(max(0, n - 2 * h)) + h

as_double_matrix <- function(M) {
  out <- M
  storage.mode(out) <- "double"
  dimnames(out) <- NULL
  out
}

binomial_ref <- function(M, w) {
  out <- as_double_matrix(M)
  h <- (w - 1) %/% 2
  A <- out
  for (t in seq_len(w - 1)) A <- A[-nrow(A), , drop = FALSE] + A[-1, , drop = FALSE]
  for (t in seq_len(w - 1)) A <- A[, -ncol(A), drop = FALSE] + A[, -1, drop = FALSE]
  out[interior_rows(nrow(M), h), interior_rows(ncol(M), h)] <- A / 2^(2 * (w - 1))
  out
}

average_ref <- function(M, w) {
  M <- as_double_matrix(M)
  out <- M
  h <- (w - 1) %/% 2
  row_sum <- function(r, cols) {
    s <- 0
    for (c in cols) s <- s + M[r, c]
    s
  }
  for (j in interior_rows(ncol(M), h)) {
    cols <- (j - h):(j + h)
    i <- h + 1
    S <- 0
    for (c in cols) for (r in (i - h):(i + h)) S <- S + M[r, c]
    top <- row_sum(i - h, cols)
    out[i, j] <- S / (w * w)
    for (i in interior_rows(nrow(M), h)[-1]) {
      S <- (S + row_sum(i + h, cols)) - top
      # A NaN or infinity that has entered the sum restarts it from the window.
      if (!is.finite(S)) {
        S <- 0
        for (c in cols) for (r in (i - h):(i + h)) S <- S + M[r, c]
      }
      top <- row_sum(i - h, cols)
      out[i, j] <- S / (w * w)
    }
  }
  out
}

sobel_ref <- function(M, direction) {
  M <- as_double_matrix(M)
  out <- matrix(0, nrow(M), ncol(M))
  if (nrow(M) < 3 || ncol(M) < 3) return(out)
  I <- 2:(nrow(M) - 1)
  J <- 2:(ncol(M) - 1)
  p <- function(di, dj) M[I + di, J + dj]
  p0 <- p(-1, -1); p1 <- p(0, -1); p2 <- p(1, -1)
  p3 <- p(-1, 0); p5 <- p(1, 0)
  p6 <- p(-1, 1); p7 <- p(0, 1); p8 <- p(1, 1)
  G <- if (direction == 1) ((((-p0 - (p1 + p1)) - p2) + p6) + (p7 + p7)) + p8
       else ((((-p2 - (p5 + p5)) - p8) + p0) + (p3 + p3)) + p6
  a <- abs(G)
  a[!is.na(a) & a > 255] <- 255
  out[I, J] <- a
  out
}

gen_ref <- function(M, n, m, coef) {
  M <- as_double_matrix(M)
  coef <- as.double(coef)
  out <- M
  hr <- (n - 1) %/% 2
  hc <- (m - 1) %/% 2
  for (j in interior_rows(ncol(M), hc)) for (i in interior_rows(nrow(M), hr)) {
    acc <- 0
    for (ci in 0:(m - 1)) for (rj in 0:(n - 1))
      acc <- acc + coef[ci * n + rj + 1] * M[i + rj - hr, j + ci - hc]
    out[i, j] <- acc
  }
  out
}

shapes <- list(c(9, 11), c(11, 9), c(5, 5), c(1, 7), c(7, 1), c(3, 12), c(17, 6), c(41, 8))

test_that("binomial_filter2 and average_filter match their summation orders bit for bit", {
  set.seed(11)
  for (shape in shapes) for (kind in c("continuous", "normal", "few")) {
    M <- random_matrix(shape[1], shape[2], kind) * 1e3
    for (w in seq(1, min(shape), by = 2)) {
      info <- sprintf("%dx%d %s w=%d", shape[1], shape[2], kind, w)
      expect_identical(.Call("binomial_filter2", M, as.integer(w)), binomial_ref(M, w), info = info)
      expect_identical(.Call("average_filter", M, as.integer(w)), average_ref(M, w), info = info)
    }
  }
})

test_that("binomial_filter2 weights 1 2 1 / 2 4 2 / 1 2 1 over 16 and keeps constants", {
  set.seed(12)
  M <- random_matrix(6, 7)
  k <- outer(c(1, 2, 1), c(1, 2, 1)) / 16
  out <- .Call("binomial_filter2", M, 3L)
  for (i in 2:5) for (j in 2:6) expect_equal(out[i, j], sum(k * M[(i - 1):(i + 1), (j - 1):(j + 1)]))
  C <- matrix(0.3, 9, 8)
  for (w in c(1L, 3L, 5L, 7L)) expect_identical(.Call("binomial_filter2", C, w), C)
})

test_that("a window as large as the matrix computes only the centre", {
  set.seed(13)
  M <- random_matrix(5, 5)
  for (f in c("binomial_filter2", "average_filter")) {
    out <- .Call(f, M, 5L)
    expect_identical(out[-13], M[-13])
  }
  expect_equal(.Call("average_filter", M, 5L)[13], mean(M))
})

test_that("average_filter with w = 1 runs its rule down the column", {
  M <- matrix(c(0.1, 0.7, 1e17, 1, 0.3, 0.2), 6, 1)
  out <- .Call("average_filter", M, 1L)
  expect_identical(out, average_ref(M, 1))
  expect_false(identical(out[4], M[4]))
})

test_that("sobel_filter matches its bracketed sums and caps at 255", {
  set.seed(14)
  for (shape in c(shapes, list(c(2, 5), c(5, 2), c(3, 3)))) for (direction in c(1L, 2L, 0L, -1L)) {
    M <- random_matrix(shape[1], shape[2], "normal") * 100
    expect_identical(.Call("sobel_filter", M, direction), sobel_ref(M, direction),
                     info = paste(shape, direction))
  }
  U <- random_matrix(20, 20)
  expect_lte(max(.Call("sobel_filter", U, 1L)), 4)
  step <- matrix(rep(c(0, 255), each = 5 * 3), 5, 6)
  out <- .Call("sobel_filter", step, 1L)
  expect_identical(out[2:4, 3:4], matrix(255, 3, 2))
  expect_identical(out[2:4, c(2, 5)], matrix(0, 3, 2))
  expect_identical(.Call("sobel_filter", t(step), 2L), t(out))
})

test_that("sobel_filter on small and empty matrices", {
  expect_identical(.Call("sobel_filter", matrix(runif(10), 2, 5), 1L), matrix(0, 2, 5))
  expect_identical(.Call("sobel_filter", matrix(runif(10), 5, 2), 2L), matrix(0, 5, 2))
  expect_identical(.Call("sobel_filter", matrix(0, 0, 4), 1L), matrix(0, 0, 4))
  expect_identical(.Call("sobel_filter", matrix(0, 3, 0), 1L), matrix(0, 3, 0))
})

test_that("NaN and infinities reach exactly the pixels whose window holds them", {
  M <- matrix(runif(64), 8, 8)
  M[4, 5] <- NaN
  near <- matrix(FALSE, 8, 8)
  near[3:5, 4:6] <- TRUE
  inside <- !border_band(8, 8, 1)
  expect_identical(is.na(.Call("average_filter", M, 3L)), (near & inside) | is.na(M))
  expect_identical(is.na(.Call("binomial_filter2", M, 3L)), (near & inside) | is.na(M))
  expect_identical(is.na(.Call("gen_filter", M, c(3L, 3L), rep(1, 9))), (near & inside) | is.na(M))
  s <- .Call("sobel_filter", M, 1L)
  expect_true(all(is.na(s[near & inside & col(M) != 5])))
  for (bad in c(Inf, -Inf)) {
    M[4, 5] <- bad
    out <- .Call("average_filter", M, 3L)
    expect_identical(out, average_ref(M, 3))
    expect_true(all(out[near & inside] == bad))
    expect_true(all(is.finite(out[!(near & inside) & !is.infinite(M)])))
  }
})

test_that("the running mean restarts after a NaN, bit for bit with its rule", {
  set.seed(18)
  for (rep in 1:5) {
    M <- random_matrix(13, 9, "normal")
    M[sample(length(M), 4)] <- c(NaN, NA, Inf, -Inf)
    for (w in c(1L, 3L, 5L)) expect_identical(.Call("average_filter", M, w), average_ref(M, w))
  }
})

test_that("gen_filter and gen_filter1 correlate in the stored orientation", {
  set.seed(15)
  for (shape in shapes) for (size in list(c(1, 1), c(3, 3), c(3, 1), c(1, 5), c(5, 3), c(7, 7))) {
    if (any(size > shape)) next
    M <- random_matrix(shape[1], shape[2], "normal")
    coef <- rnorm(prod(size))
    ref <- gen_ref(M, size[1], size[2], coef)
    info <- paste(c(shape, size), collapse = " ")
    expect_identical(.Call("gen_filter", M, as.integer(size), coef), ref, info = info)
    expect_identical(.Call("gen_filter1", M, as.integer(size), matrix(coef, size[1])), ref, info = info)
  }
})

test_that("gen_filter picks the neighbour its coefficient names, unmirrored", {
  set.seed(16)
  M <- random_matrix(6, 7)
  below <- matrix(0, 3, 3)
  below[3, 2] <- 1
  out <- .Call("gen_filter", M, c(3L, 3L), below)
  expect_identical(out[2:5, 2:6], M[3:6, 2:6])
  right <- matrix(0, 3, 3)
  right[2, 3] <- 1
  expect_identical(.Call("gen_filter", M, c(3L, 3L), right)[2:5, 2:6], M[2:5, 3:7])
  expect_identical(.Call("gen_filter", M, c(1L, 1L), 1), M)
  expect_equal(.Call("gen_filter", M, c(3L, 3L), rep(1 / 9, 9)), .Call("average_filter", M, 3L))
  col3 <- .Call("gen_filter", M, c(3L, 1L), c(1, 2, 3))
  expect_identical(col3[c(1, 6), ], M[c(1, 6), ])
  expect_identical(col3[2:5, ], M[1:4, ] + 2 * M[2:5, ] + 3 * M[3:6, ])
})

test_that("integer input, integer coefficients, dimnames and the argument itself", {
  set.seed(17)
  I <- matrix(sample(0:255, 80, replace = TRUE), 8, 10, dimnames = list(letters[1:8], LETTERS[1:10]))
  copy <- I + 0L  # a separate vector, so that a change made in place would show
  D <- as_double_matrix(I)
  for (f in c("binomial_filter2", "average_filter")) {
    out <- .Call(f, I, 3L)
    expect_identical(attributes(out), list(dim = c(8L, 10L)))
    expect_identical(out, .Call(f, D, 3L))
  }
  expect_identical(.Call("sobel_filter", I, 1L), .Call("sobel_filter", D, 1L))
  coef <- sample(-3:3, 15, replace = TRUE)
  expect_identical(.Call("gen_filter", I, c(3L, 5L), coef), .Call("gen_filter", D, c(3L, 5L), as.double(coef)))
  expect_identical(.Call("gen_filter1", I, c(3L, 5L), coef), gen_ref(D, 3, 5, coef))
  expect_identical(attributes(.Call("gen_filter", I, c(3L, 5L), coef)), list(dim = c(8L, 10L)))
  expect_identical(I, copy)
})

test_that("checks run in their documented order with their messages", {
  M <- matrix(runif(30), 3, 10)
  I <- matrix(1:30, 3, 10)
  mismatch <- "specified window size does not match the dimensions of the coefficient matrix/vector"
  cases <- list(
    list(quote(.Call("sobel_filter", 1:9, 1)), "M must be a matrix"),
    list(quote(.Call("sobel_filter", M, integer(0))), "direction must not be empty"),
    list(quote(.Call("gen_filter", 1:9, 3, 1)), "M must be a matrix"),
    list(quote(.Call("gen_filter", M, c(3, 3), rep(1, 9))), "window size must be integer value"),
    list(quote(.Call("gen_filter", M, 3L, rep(1, 9))), "window size must have 2 elements"),
    list(quote(.Call("gen_filter", I, c(3L, 3L), rep(1, 8))), mismatch),
    list(quote(.Call("gen_filter1", I, c(3L, 3L), letters)), mismatch),
    list(quote(.Call("gen_filter", M, c(3L, 3L), letters[1:9])), "coefficients must be numeric"),
    list(quote(.Call("gen_filter", M, c(2L, 3L), rep(1, 6))), "only odd window size allowed"),
    list(quote(.Call("gen_filter", M, c(3L, 4L), rep(1, 12))), "only odd window size allowed"),
    list(quote(.Call("gen_filter", M, c(5L, 3L), rep(1, 15))), "window must not be bigger than (image) matrix"),
    list(quote(.Call("gen_filter1", M, c(1L, 11L), rep(1, 11))), "window must not be bigger than (image) matrix"),
    list(quote(.Call("gen_filter", M, c(0L, 3L), numeric(0))), "window size must be at least 1"),
    list(quote(.Call("gen_filter", M, c(-1L, -1L), 1)), "window size must be at least 1"),
    list(quote(.Call("gen_filter", M, c(NA, 0L), numeric(0))), "window size must not be NA"),
    list(quote(.Call("gen_filter", matrix("a", 3, 3), c(1L, 1L), 1)), "M must be a numeric matrix"))
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("a direction given as a double is refused by R's accessor", {
  M <- matrix(runif(25), 5, 5)
  expect_error(.Call("sobel_filter", M, 1), "INTEGER")
  expect_error(.Call("sobel_filter", matrix(1:25, 5), 1), "INTEGER")
})
