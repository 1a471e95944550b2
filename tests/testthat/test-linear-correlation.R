# gen_filter and gen_filter1: correlation with a coefficient matrix
# (src/filters/linear/correlation.cpp).

test_that("NaN reaches exactly the pixels whose window holds it", {
  M <- matrix(runif(64), 8, 8)
  M[4, 5] <- NaN
  reach <- nan_reach(M, 4, 5)
  expect_identical(is.na(.Call("gen_filter", M, c(3L, 3L), rep(1, 9))), reach | is.na(M))
})

test_that("gen_filter and gen_filter1 correlate in the stored orientation", {
  set.seed(15)
  for (shape in linear_shapes) for (size in list(c(1, 1), c(3, 3), c(3, 1), c(1, 5), c(5, 3), c(7, 7))) {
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
  image <- integer_image(8, 10)
  I <- image$I
  D <- image$D
  coef <- sample(-3:3, 15, replace = TRUE)
  expect_identical(.Call("gen_filter", I, c(3L, 5L), coef), .Call("gen_filter", D, c(3L, 5L), as.double(coef)))
  expect_identical(.Call("gen_filter1", I, c(3L, 5L), coef), gen_ref(D, 3, 5, coef))
  expect_identical(attributes(.Call("gen_filter", I, c(3L, 5L), coef)), list(dim = c(8L, 10L)))
  expect_identical(I, image$copy)
})

test_that("checks run in their documented order with their messages", {
  M <- matrix(runif(30), 3, 10)
  I <- matrix(1:30, 3, 10)
  mismatch <- "specified window size does not match the dimensions of the coefficient matrix/vector"
  cases <- list(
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
