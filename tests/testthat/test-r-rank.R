skip_without_r_layer()

# R function, its arguments, and the native call it must equal bit for bit.
rank_cases <- list(
  list(median_filter, list(w = 3), function(m) .Call("median_filter", m, 3L)),
  list(median_filter, list(w = 1L), function(m) .Call("median_filter", m, 1L)),
  list(order_filter, list(w = 3, k = 2), function(m) .Call("order_filter", m, 3L, 2L)),
  list(order_filter, list(w = 5, k = 25), function(m) .Call("order_filter", m, 5L, 25L)),
  list(max_filter, list(w = 5), function(m) .Call("max_filter", m, 5L)),
  list(minmax_filter, list(w = 3, k = 0), function(m) .Call("minmax_filter", m, 3L, 0L)),
  list(minmax_filter, list(w = 3, k = 8), function(m) .Call("minmax_filter", m, 3L, 8L)),
  list(multistage_median, list(w = 3, form = 0), function(m) .Call("m_median_filter", m, 3L, 0L)),
  list(multistage_median, list(w = 5, form = "windows"), function(m) .Call("m_median_filter", m, 5L, 1L)),
  list(multistage_median, list(w = 5, form = "lines"), function(m) .Call("m_median_filter", m, 5L, 0L)))

test_that("rank filters equal the native routines on matrices, integer matrices and every channel", {
  set.seed(11)
  m <- random_matrix(9, 11)
  m[4, 5] <- NA
  ints <- integer_image(8, 7)
  rgb <- test_rgb(8, 10)
  expect_native_cases(rank_cases, m, ints, rgb)
})

test_that("an indexmap is filtered through its palette and comes back an rgbmap", {
  set.seed(12)
  p <- test_index()
  out <- median_filter(p, 3)
  expect_per_channel(out, expand_palette(p), function(m) .Call("median_filter", m, 3L))
  expect_s3_class(out, "rgbmap")
})

test_that("image values keep their tables and markers through a filter", {
  x <- test_grey()
  x$tables <- list(luminance = matrix(1L, 8, 8))
  x$marker <- c(COM = "kept")
  out <- max_filter(x, 3)
  expect_identical(out[c("name", "tables", "marker")], x[c("name", "tables", "marker")])
})

test_that("rank filters refuse bad arguments, naming the function and the argument", {
  m <- matrix(runif(20), 4, 5)
  expect_refusals(list(
    list(quote(median_filter(m, 4)), "median_filter(): `w` must be an odd whole number of at least 1, not 4"),
    list(quote(median_filter(m, 5)),
         "median_filter(): `w` must be an odd whole number of at most 4 (the smaller side of `x`), not 5"),
    list(quote(median_filter(m, NA)), "median_filter(): `w` must be an odd whole number of at least 1, not NA"),
    list(quote(median_filter(m, 2.5)), "median_filter(): `w` must be an odd whole number of at least 1, not 2.5"),
    list(quote(median_filter(m, c(3, 3))),
         "median_filter(): `w` must be an odd whole number of at least 1, not a numeric vector of length 2"),
    list(quote(median_filter(m, "3")), "median_filter(): `w` must be an odd whole number of at least 1, not \"3\""),
    list(quote(median_filter(as.data.frame(m), 3)),
         "median_filter(): `x` must be an image value (greymap, rgbmap or indexmap) or a numeric matrix, not a data frame"),
    list(quote(median_filter(matrix("a", 3, 3), 3)),
         "median_filter(): `x` must be an image value (greymap, rgbmap or indexmap) or a numeric matrix, not a character matrix with 3 rows and 3 columns"),
    list(quote(order_filter(m, 3, 10)), "order_filter(): `k` must be a whole number between 1 and 9, not 10"),
    list(quote(order_filter(m, 3, 0)), "order_filter(): `k` must be a whole number between 1 and 9, not 0"),
    list(quote(minmax_filter(m, 3, 9)), "minmax_filter(): `k` must be a whole number between 0 and 8, not 9"),
    list(quote(max_filter(m, -1)), "max_filter(): `w` must be an odd whole number of at least 1, not -1"),
    list(quote(multistage_median(m, 3, 2)),
         "multistage_median(): `form` must be 0 (\"lines\") or 1 (\"windows\"), not 2"),
    list(quote(multistage_median(m, 3, NA)),
         "multistage_median(): `form` must be 0 (\"lines\") or 1 (\"windows\"), not NA"),
    list(quote(median_filter(matrix(numeric(), 0, 3), 1)),
         "median_filter(): `x` must have at least one row and one column")))
})
