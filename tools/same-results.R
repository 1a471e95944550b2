# Requires two builds of the library to give identical results (NaN and NA
# included) on the fixed calls of tools/fixed-calls.R.
# usage: Rscript tools/same-results.R path/to/a/Quorvel.so path/to/b/Quorvel.so [NAME=value ...]
# The NAME=value settings are added to the environment of b's run only.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) >= 2L, grepl("^[A-Za-z_][A-Za-z0-9_]*=", args[-(1:2)]))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
run <- function(lib, settings = character()) {
  out <- tempfile(fileext = ".rds")
  env <- paste0(sub("=.*", "", settings), "=", shQuote(sub("^[^=]*=", "", settings)))
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(file.path(here, "fixed-calls.R")), shQuote(lib), shQuote(out)),
                    env = if (length(settings)) env else character())
  if (status != 0) stop("the fixed calls failed with ", lib)
  readRDS(out)
}
a <- run(normalizePath(args[[1]], mustWork = TRUE))
b <- run(normalizePath(args[[2]], mustWork = TRUE), args[-(1:2)])
differ <- names(a)[!mapply(identical, a, b[names(a)])]
if (!identical(names(a), names(b)) || length(differ) > 0) {
  cat("results differ:", paste(differ, collapse = ", "), "\n")
  quit(status = 1)
}
cat(sprintf("%d entry points give identical results in both builds\n", length(a)))
