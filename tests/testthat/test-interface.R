interface_names <- function() {
  lines <- readLines(file.path("..", "interface-names.txt"))
  lines[nzchar(lines) & !startsWith(lines, "#")]
}

exported_names <- function() {
  out <- system2("nm", c("-D", "--defined-only", shQuote(quorvel_lib)), stdout = TRUE)
  sort(vapply(strsplit(trimws(out), "[[:space:]]+"), function(f) f[[length(f)]], ""))
}

# The R-callable entry points and their numbers of arguments.
call_arity <- c(
  bspline_coefficients = 2, scale_b = 5, scale_bw = 5, scale_b2 = 7, scale_phase = 3,
  rotate = 4, rotate_2 = 7, rotate_3 = 8, scale_bicubic = 3, scale_bicubic2 = 5,
  scale_sinc = 3, median_filter = 2, order_filter = 3, max_filter = 2, minmax_filter = 3,
  m_median_filter = 3, binomial_filter2 = 2, average_filter = 2, sobel_filter = 2,
  gen_filter = 3, gen_filter1 = 3, local_variance = 2, block = 3,
  jpeg_read_rgb = 2, jpeg_read_coeff = 2, jpeg_write_rgb_dct = 6, write_jpeg_dct = 4,
  bmp_read_rgb = 1, bmp_write_rgb = 4, png_read_rgb = 1, makePNGglobal = 3)

registered_calls <- function() {
  dll <- getLoadedDLLs()[[basename(tools::file_path_sans_ext(quorvel_lib))]]
  routines <- getDLLRegisteredRoutines(dll)$.Call
  vapply(routines, function(r) r$numParameters, 0L)
}

test_that("the library exports the interface table and R's registration hook, nothing else", {
  exported <- exported_names()
  expect_gt(length(exported), 0)
  expect_equal(setdiff(exported, interface_names()), "R_init_Quorvel")
})

test_that("the interface table lists each name once", {
  names <- interface_names()
  expect_equal(anyDuplicated(names), 0L)
  expect_length(names, 54)
  expect_true(all(names(call_arity) %in% names))
})

test_that("every exported entry point is registered with its number of arguments", {
  registered <- registered_calls()
  exported <- intersect(names(call_arity), exported_names())
  expect_setequal(names(registered), exported)
  expect_equal(registered[exported], setNames(as.integer(call_arity[exported]), exported))
})

test_that("a call with one argument too few or too many is an R error, and R goes on", {
  for (name in names(registered_calls())) {
    n <- call_arity[[name]]
    for (count in c(n - 1, n + 1)) {
      args <- c(list(name), rep(list(NULL), count))
      expect_error(do.call(.Call, args), "Incorrect number of arguments", info = paste(name, count))
    }
  }
  expect_equal(.Call("median_filter", matrix(1, 3, 3), 3L), matrix(1, 3, 3))
})
