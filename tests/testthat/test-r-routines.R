skip_without_r_layer()

test_that("every registered routine is a C_ object of the namespace, and the names still resolve", {
  ns <- asNamespace("Quorvel")
  routines <- names(getDLLRegisteredRoutines("Quorvel")$.Call)
  # The .Call entry points and the package's own routines (the thread count,
  # the PNG writer's level), as the installed table lists them.
  table <- read.delim(system.file("entry-points.txt", package = "Quorvel"), comment.char = "#")
  expect_setequal(routines, table$name[table$kind %in% c("call", "routine")])
  for (name in routines) {
    routine <- get0(paste0("C_", name), envir = ns, inherits = FALSE)
    expect_s3_class(routine, "NativeSymbolInfo")
    expect_identical(routine$name, name)
  }
  m <- matrix(runif(25), 5)
  expect_identical(.Call(ns$C_median_filter, m, 3L), .Call("median_filter", m, 3L))
  expect_identical(median_filter(m, 3), .Call("median_filter", m, 3L))
  # The R functions are exported; the C_ objects are not.
  exports <- getNamespaceExports("Quorvel")
  expect_false(any(startsWith(exports, "C_")))
  expect_true(all(c("read_image", "write_image", "median_filter", "rotate_image") %in% exports))
})
