# The interface table as installed with the package (made from
# src/core/entry_points.h), or the source tree's copy when the tests load a
# library built outside the package.
entry_points <- function() {
  installed <- system.file("entry-points.txt", package = "Quorvel")
  path <- if (nzchar(Sys.getenv("QUORVEL_LIB")) || !nzchar(installed))
    file.path("..", "..", "inst", "entry-points.txt") else installed
  utils::read.delim(path, comment.char = "#", colClasses = c("character", "integer", "character"))
}
# What the library exports; the package's own routines are only registered.
interface_names <- function() with(entry_points(), name[kind != "routine"])

exported_names <- function() {
  out <- system2("nm", c("-D", "--defined-only", shQuote(quorvel_lib)), stdout = TRUE)
  sort(vapply(strsplit(trimws(out), "[[:space:]]+"), function(f) f[[length(f)]], ""))
}

# The R-callable entry points and their numbers of arguments.
arity_of <- function(kinds) {
  table <- entry_points()
  rows <- table[table$kind %in% kinds, ]
  setNames(rows$arity, rows$name)
}
call_arity <- arity_of("call")
routine_arity <- arity_of(c("call", "routine"))

registered_calls <- function() {
  dll <- getLoadedDLLs()[[basename(tools::file_path_sans_ext(quorvel_lib))]]
  routines <- getDLLRegisteredRoutines(dll)$.Call
  vapply(routines, function(r) r$numParameters, 0L)
}

test_that("the library exports the interface table and R's registration hook, nothing else", {
  exported <- exported_names()
  expect_gt(length(exported), 0)
  expect_setequal(exported, c(interface_names(), "R_init_Quorvel"))
})

test_that("the interface table lists each name once", {
  names <- interface_names()
  expect_equal(anyDuplicated(names), 0L)
  expect_length(names, 54)
  expect_length(call_arity, 31)
  expect_true(all(entry_points()$kind %in% c("call", "native", "data", "routine")))
})

test_that("every .Call entry point and the package's routines are registered with their arity", {
  registered <- registered_calls()
  expect_setequal(names(call_arity), intersect(names(call_arity), exported_names()))
  expect_setequal(names(registered), names(routine_arity))
  expect_equal(registered[names(routine_arity)], routine_arity)
})

test_that("a call with one argument too few or too many is an R error, and R goes on", {
  for (name in names(registered_calls())) {
    n <- routine_arity[[name]]
    for (count in setdiff(c(n - 1, n + 1), -1)) {
      args <- c(list(name), rep(list(NULL), count))
      expect_error(do.call(.Call, args), "Incorrect number of arguments", info = paste(name, count))
    }
  }
  expect_equal(.Call("median_filter", matrix(1, 3, 3), 3L), matrix(1, 3, 3))
})

# The prose and the tools that name entry points, against the table. They
# live outside the installed package, so R CMD check skips these.
source_file <- function(...) {
  path <- file.path("..", "..", ...)
  if (!file.exists(path)) skip("not run from the source tree")
  path
}

test_that("the README's entry-point tables list exactly the .Call entry points", {
  lines <- readLines(source_file("README.md"), encoding = "UTF-8")
  start <- grep("^## Entry points", lines)
  expect_length(start, 1L)
  end <- c(grep("^## ", lines), length(lines) + 1L)
  end <- min(end[end > start])
  rows <- grep("^[|] *`", lines[seq.int(start, end - 1L)], value = TRUE)
  first_cells <- sub("^[|]([^|]*)[|].*$", "\\1", rows)
  documented <- unlist(regmatches(first_cells, gregexpr("(?<=`)[A-Za-z_][A-Za-z0-9_]*(?=`)", first_cells, perl = TRUE)))
  expect_equal(anyDuplicated(documented), 0L)
  expect_setequal(documented, names(call_arity))
})

test_that("the fixed calls that compare two builds call every .Call entry point", {
  files <- list.files(source_file("tools", "fixed-calls"), "[.]R$", full.names = TRUE)
  text <- unlist(lapply(files, readLines))
  called <- unlist(regmatches(text, gregexpr('(?<=[.]Call[(]")[A-Za-z_][A-Za-z0-9_]*(?=")', text, perl = TRUE)))
  expect_setequal(unique(called), names(call_arity))
})
