# Plain R oracle: the grid, blocks down the first grid column first.
block_ref <- function(M, dims, overlap) {
  step <- dims - overlap
  grid <- (dim(M) - overlap) %/% step
  count <- grid[1] * grid[2]
  blocks <- matrix(0, dims[1] * dims[2], count)
  positions <- matrix(0L, 2, count, dimnames = list(c("row", "col"), NULL))
  for (i in seq_len(count) - 1) {
    row0 <- step[1] * (i %% grid[1])
    col0 <- step[2] * (i %/% grid[1])
    blocks[, i + 1] <- as.vector(M[row0 + seq_len(dims[1]), col0 + seq_len(dims[2])])
    positions[, i + 1] <- as.integer(c(row0, col0) + 1)
  }
  list(blocks = blocks, positions = positions)
}

test_that("block matches the grid oracle for overlaps and gaps", {
  set.seed(41)
  for (shape in list(c(9, 11), c(5, 5), c(16, 7), c(1, 6))) {
    M <- random_matrix(shape[1], shape[2], "normal")
    for (dims in list(c(1, 1), c(2, 2), c(3, 2), c(1, 4), shape))
      for (overlap in list(c(0, 0), c(1, 0), c(-1, 0), c(0, -2), dims - 1, -dims)) {
        if (any(dims > shape) || any(overlap >= dims)) next
        info <- paste(c(shape, dims, overlap), collapse = " ")
        expect_identical(.Call("block", M, as.integer(dims), as.integer(overlap)),
                         block_ref(M, dims, overlap), info = info)
      }
  }
})

test_that("the documented grids", {
  M <- matrix(as.double(1:25), 5, 5)
  whole <- .Call("block", M, c(5L, 5L), c(0L, 0L))
  expect_identical(whole$blocks, matrix(as.double(1:25), 25, 1))
  expect_identical(whole$positions, matrix(1L, 2, 1, dimnames = list(c("row", "col"), NULL)))
  four <- .Call("block", M, c(2L, 2L), c(0L, 0L))
  expect_identical(unname(four$positions), matrix(c(1L, 1L, 3L, 1L, 1L, 3L, 3L, 3L), 2))
  expect_identical(four$blocks[, 2], c(3, 4, 8, 9))
  expect_false(any(c(5, 10, 15, 20, 21:25) %in% four$blocks))
  sliding <- .Call("block", M, c(2L, 3L), c(1L, 2L))
  expect_identical(ncol(sliding$blocks), 4L * 3L)
  gap <- .Call("block", matrix(runif(20), 5, 4), c(2L, 2L), c(-1L, 0L))
  expect_identical(unname(gap$positions), matrix(c(1L, 1L, 4L, 1L, 1L, 3L, 4L, 3L), 2))
})

test_that("result shape, names, storage and integer input", {
  set.seed(42)
  I <- matrix(sample(0:9, 48, replace = TRUE), 6, 8, dimnames = list(letters[1:6], LETTERS[1:8]))
  copy <- I + 0L  # a separate vector, so that a change made in place would show
  out <- .Call("block", I, c(3L, 4L), c(0L, 0L))
  expect_identical(names(out), c("blocks", "positions"))
  expect_null(attr(out, "class"))
  expect_identical(attributes(out$blocks), list(dim = c(12L, 4L)))
  expect_identical(typeof(out$blocks), "double")
  expect_identical(typeof(out$positions), "integer")
  expect_identical(dimnames(out$positions), list(c("row", "col"), NULL))
  D <- I
  storage.mode(D) <- "double"
  expect_identical(out, .Call("block", D, c(3L, 4L), c(0L, 0L)))
  expect_identical(I, copy)
})

test_that("checks run in their documented order with their messages", {
  M <- matrix(runif(30), 5, 6)
  cases <- list(
    list(quote(.Call("block", 1:9, c(8, 8), c(0, 0))), "M must be a matrix"),
    list(quote(.Call("block", matrix("a", 2, 2), c(8, 8), c(0, 0))), "M must be a numeric matrix"),
    list(quote(.Call("block", M, c(8, 8), c(0, 0))), "block dimensions must be integer values"),
    list(quote(.Call("block", M, c(0L, 8L), c(0, 0))), "block overlap must be integer values"),
    list(quote(.Call("block", M, c(2L, 0L), c(9L, 9L))), "block dimensions must be greater than 0"),
    list(quote(.Call("block", M, c(NA, 2L), c(0L, 0L))), "block dimensions must be greater than 0"),
    list(quote(.Call("block", M, c(6L, 2L), c(9L, 9L))), "matrix dimensions must at least be equal to block dimensions"),
    list(quote(.Call("block", M, c(2L, 7L), c(0L, 0L))), "matrix dimensions must at least be equal to block dimensions"),
    list(quote(.Call("block", M, c(2L, 2L), c(3L, 0L))), "blocks can't overlap by an amount larger than their own size"),
    list(quote(.Call("block", M, c(2L, 2L), c(0L, 3L))), "blocks can't overlap by an amount larger than their own size"),
    list(quote(.Call("block", M, c(2L, 2L), c(2L, 0L))), "blocks can't overlap by their whole size"),
    list(quote(.Call("block", M, c(2L, 3L), c(0L, 3L))), "blocks can't overlap by their whole size"),
    list(quote(.Call("block", M, c(2L, 2L), c(NA, 0L))), "block overlap must not be NA"),
    list(quote(.Call("block", M, 2L, c(0L, 0L))), "block dimensions must have 2 elements"),
    list(quote(.Call("block", M, c(2L, 2L), 0L)), "block overlap must have 2 elements"))
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("a result beyond 2^31 - 1 elements is counted in full, not wrapped", {
  # 50000-row blocks sliding down 100000 rows: 50001 blocks, 2.5e9 doubles. A
  # wrapped count would fit in memory; the true one cannot under a 2 GB limit,
  # so R's allocator refuses it.
  script <- sprintf(paste(
    'dyn.load("%s")',
    'r <- tryCatch(.Call("block", matrix(0, 100000, 1), c(50000L, 1L), c(49999L, 0L)),',
    '              error = function(e) conditionMessage(e))',
    'cat(if (is.character(r)) r else "allocated")', sep = "\n"), quorvel_lib)
  file <- tempfile(fileext = ".R")
  writeLines(script, file)
  # AddressSanitizer's shadow memory needs more address space than any such
  # limit: under it (tools/asan/run-suite) the child R gets the runtime, and
  # the runtime's 2000 MB cap on one allocation takes the limit's place.
  asan <- Sys.getenv("QUORVEL_ASAN_RUNTIME")
  limit <- if (nzchar(asan)) sprintf("LD_PRELOAD=%s ", shQuote(asan)) else "ulimit -v 2000000; "
  out <- system2("bash", c("-c", shQuote(sprintf("%s%s --vanilla -q -f %s 2>&1", limit,
                                                 file.path(R.home("bin"), "R"), file))), stdout = TRUE)
  expect_true(any(grepl("cannot allocate vector of size 18.6 Gb", out, fixed = TRUE)), info = paste(out, collapse = "\n"))
})
