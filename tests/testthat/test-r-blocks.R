skip_without_r_layer()

test_that("blocks() equals the native tiling, per channel for image values", {
  set.seed(61)
  m <- random_matrix(9, 11)
  cases <- list(
    list(list(size = 3), c(3L, 3L), c(0L, 0L)),
    list(list(size = c(2, 4), overlap = c(1, 3)), c(2L, 4L), c(1L, 3L)),
    list(list(size = c(4, 2), overlap = -1), c(4L, 2L), c(-1L, -1L)),
    list(list(size = c(9, 11)), c(9L, 11L), c(0L, 0L)))
  rgb <- test_rgb(9, 11)
  for (case in cases) {
    native <- .Call("block", m, case[[2]], case[[3]])
    expect_identical(do.call(blocks, c(list(m), case[[1]])), native)
    expect_identical(do.call(blocks, c(list(round(m * 100)), case[[1]]))$blocks,
                     .Call("block", round(m * 100), case[[2]], case[[3]])$blocks)
    out <- do.call(blocks, c(list(rgb), case[[1]]))
    expect_identical(names(out$blocks), c("red", "green", "blue"))
    for (ch in names(out$blocks)) expect_identical(out$blocks[[ch]], .Call("block", rgb[[ch]], case[[2]], case[[3]])$blocks)
    expect_identical(out$positions, .Call("block", rgb$red, case[[2]], case[[3]])$positions)
  }
})

test_that("blocks() refuses sizes and overlaps that give no grid", {
  m <- matrix(runif(30), 5, 6)
  expect_refusals(list(
    list(quote(blocks(m, c(6, 2))), "blocks(): `size` must be at most 5 x 6, the size of `x`, not an integer vector of length 2"),
    list(quote(blocks(m, 0)), "blocks(): `size` must be one or two whole numbers of at least 1 (rows, columns), not 0"),
    list(quote(blocks(m, 2, overlap = 2)), "blocks(): `overlap` must be less than `size` in both directions, not an integer vector of length 2"),
    list(quote(blocks(m, 2, overlap = NA)),
         "blocks(): `overlap` must be one or two whole numbers of at least -6 and less than `size` (rows, columns), not NA"),
    list(quote(blocks(m, 2, overlap = -7)),
         "blocks(): `overlap` must be one or two whole numbers of at least -6 and less than `size` (rows, columns), not -7")))
})
