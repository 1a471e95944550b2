interface_names <- function() {
  lines <- readLines(file.path("..", "interface-names.txt"))
  lines[nzchar(lines) & !startsWith(lines, "#")]
}

exported_names <- function() {
  out <- system2("nm", c("-D", "--defined-only", shQuote(quorvel_lib)), stdout = TRUE)
  sort(vapply(strsplit(trimws(out), "[[:space:]]+"), function(f) f[[length(f)]], ""))
}

test_that("the library exports nothing outside the interface table", {
  exported <- exported_names()
  expect_gt(length(exported), 0)
  expect_equal(setdiff(exported, interface_names()), character(0))
})

test_that("the interface table lists each name once", {
  names <- interface_names()
  expect_equal(anyDuplicated(names), 0L)
  expect_length(names, 54)
})
