# sobel_filter: the capped Sobel magnitude (src/filters/linear/sobel.cpp).

test_that("sobel_filter matches its bracketed sums and caps at 255", {
  set.seed(14)
  for (shape in c(linear_shapes, list(c(2, 5), c(5, 2), c(3, 3)))) for (direction in c(1L, 2L, 0L, -1L)) {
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

test_that("NaN reaches the pixels whose weighted neighbours hold it", {
  M <- matrix(runif(64), 8, 8)
  M[4, 5] <- NaN
  reach <- nan_reach(M, 4, 5)
  s <- .Call("sobel_filter", M, 1L)
  expect_true(all(is.na(s[reach & col(M) != 5])))
})

test_that("integer input and the argument itself", {
  set.seed(17)
  image <- integer_image(8, 10)
  I <- image$I
  D <- image$D
  expect_identical(.Call("sobel_filter", I, 1L), .Call("sobel_filter", D, 1L))
  expect_identical(I, image$copy)
})

test_that("checks run in their documented order with their messages", {
  M <- matrix(runif(30), 3, 10)
  cases <- list(
    list(quote(.Call("sobel_filter", 1:9, 1)), "M must be a matrix"),
    list(quote(.Call("sobel_filter", M, integer(0))), "direction must not be empty"))
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("a direction given as a double is refused by R's accessor", {
  M <- matrix(runif(25), 5, 5)
  expect_error(.Call("sobel_filter", M, 1), "INTEGER")
  expect_error(.Call("sobel_filter", matrix(1:25, 5), 1), "INTEGER")
})
