# Runs a fixed set of calls of every entry point through one build of the
# library and saves the results: tools/same-results.R compares two builds.
# usage: Rscript tools/fixed-calls.R path/to/Quorvel.so out.rds
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2L)
dyn.load(args[[1]])

calls <- list()
# Each file of tools/fixed-calls/ adds the calls of one family to `calls`,
# as quoted expressions; fixtures are found from the tree's root.
root <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), ".."))
for (f in sort(list.files(file.path(root, "tools", "fixed-calls"), "[.]R$", full.names = TRUE)))
  sys.source(f, envir = environment())

results <- lapply(names(calls), function(name) {
  set.seed(match(name, names(calls)))
  eval(calls[[name]])
})
names(results) <- names(calls)
saveRDS(results, args[[2]])
