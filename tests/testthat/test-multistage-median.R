# Plain R oracle: gather each line or window, sort with NaN/NA last, read the
# middle; medians of three the same way.
mid <- function(v) sort(as.vector(v), na.last = TRUE)[(length(v) + 1) / 2]

m_median_ref <- function(M, w, form) {
  h <- (w - 1) %/% 2
  k <- -h:h
  window_reference(M, w, function(win, x) {
    win <- matrix(win, w, w)
    c0 <- h + 1
    H <- win[c0, ]
    V <- win[, c0]
    D <- win[cbind(c0 + k, c0 + k)]
    A <- win[cbind(c0 - k, c0 + k)]
    if (form == 0) {
      mid(c(mid(c(mid(H), mid(V), x)), mid(c(mid(D), mid(A), x)), x))
    } else {
      mid(c(mid(c(H, V[-c0])), mid(c(D, A[-c0])), x))
    }
  })
}

test_that("both forms match the R oracle on random matrices", {
  set.seed(21)
  shapes <- list(c(9, 11), c(11, 9), c(5, 5), c(1, 7), c(7, 1), c(3, 12), c(16, 13))
  for (shape in shapes) for (kind in c("continuous", "few", "normal")) {
    M <- random_matrix(shape[1], shape[2], kind)
    for (w in seq(1, min(shape), by = 2)) for (form in 0:1) {
      info <- sprintf("%dx%d %s w=%d form=%d", shape[1], shape[2], kind, w, form)
      expect_identical(.Call("m_median_filter", M, as.integer(w), form), m_median_ref(M, w, form), info = info)
    }
  }
})

test_that("windows too long for the sorting network select per pixel", {
  set.seed(22)
  M <- random_matrix(131, 130, "few")
  for (w in c(65L, 129L)) for (form in 0:1)
    expect_identical(.Call("m_median_filter", M, w, form), m_median_ref(M, w, form), info = paste(w, form))
})

test_that("NaN and NA order after every number", {
  values <- c(NaN, NA, -1, 0, 0.5, 2, -Inf, Inf)
  set.seed(23)
  for (rep in 1:15) {
    M <- matrix(sample(values, 12 * 10, replace = TRUE, prob = c(2, 2, 1, 1, 1, 1, 1, 1)), 12, 10)
    for (w in c(3L, 5L)) for (form in 0:1)
      expect_same_values(.Call("m_median_filter", M, w, form), m_median_ref(M, w, form), info = paste(rep, w, form))
  }
})

test_that("w = 1 and constant matrices come back unchanged", {
  set.seed(24)
  M <- random_matrix(6, 9, "normal")
  C <- matrix(0.4, 8, 8)
  for (form in 0:1) {
    expect_identical(.Call("m_median_filter", M, 1L, form), M)
    for (w in c(3L, 5L, 7L)) expect_identical(.Call("m_median_filter", C, w, form), C)
  }
})

test_that("a lone bright pixel goes, one-pixel lines stay", {
  flat <- matrix(0.2, 11, 11)
  spot <- flat
  spot[6, 6] <- 1
  lines <- list(horizontal = cbind(6, 1:11), vertical = cbind(1:11, 6),
                diagonal = cbind(1:11, 1:11), anti = cbind(11:1, 1:11))
  for (form in c(0L, 1L)) {
    expect_identical(.Call("m_median_filter", spot, 5L, form), flat)
    for (name in names(lines)) {
      L <- flat
      L[lines[[name]]] <- 1
      out <- .Call("m_median_filter", L, 5L, form)
      on_line <- lines[[name]]
      interior <- on_line[on_line[, 1] %in% 3:9 & on_line[, 2] %in% 3:9, , drop = FALSE]
      expect_true(all(out[interior] == 1), info = paste(name, form))
      expect_identical(out[!L == 1], L[!L == 1], info = paste(name, form))
    }
  }
})

test_that("the border band keeps the input, corners included", {
  set.seed(25)
  M <- random_matrix(9, 10, "normal")
  M[1, 1] <- NaN
  M[9, 10] <- NA
  band <- border_band(9, 10, 2)
  for (form in 0:1) expect_identical(.Call("m_median_filter", M, 5L, form)[band], M[band])
})

test_that("every non-zero form selects the two-window form", {
  set.seed(26)
  M <- random_matrix(10, 12, "few")
  two <- .Call("m_median_filter", M, 5L, 1L)
  for (form in c(-1L, 7L, NA_integer_)) expect_identical(.Call("m_median_filter", M, 5L, form), two)
  expect_false(identical(.Call("m_median_filter", M, 5L, 0L), two))
})

test_that("integer input, dimnames, the argument and the generator state", {
  set.seed(27)
  image <- integer_image(9, 10)
  I <- image$I
  D <- image$D
  for (form in 0:1) {
    out <- .Call("m_median_filter", I, 3L, form)
    expect_identical(attributes(out), list(dim = c(9L, 10L)))
    expect_identical(out, .Call("m_median_filter", D, 3L, form))
  }
  expect_identical(I, image$copy)
  set.seed(28)
  seed <- .Random.seed
  .Call("m_median_filter", D, 5L, 0L)
  .Call("m_median_filter", D, 5L, 1L)
  expect_identical(.Random.seed, seed)
})

test_that("checks run in their documented order with their messages", {
  M <- matrix(runif(30), 3, 10)
  # The window's own checks are in test-square-window.R.
  cases <- list(
    list(quote(.Call("m_median_filter", 1:9, 3, 0)), "M must be a matrix"),
    list(quote(.Call("m_median_filter", M, 3, 0L)), "window size must be integer value"),
    list(quote(.Call("m_median_filter", M, 3L, integer(0))), "form must not be empty"),
    list(quote(.Call("m_median_filter", M, 5L, integer(0))), "form must not be empty"))
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  # The form is read, without a type test, before the window's range checks.
  expect_error(.Call("m_median_filter", M, 3L, 0), "INTEGER")
  expect_error(.Call("m_median_filter", M, 5L, 1), "INTEGER")
})
