# The embedding experiment of the demo over every JPEG in a directory, in
# parallel, with a CSV summary.
#
#   Rscript examples/batch.R DIR [OUT] [--workers=N] [--lib=build/Quorvel.so]
#
# The library is not reentrant, so workers are separate R processes. Only the
# plan below decides where they run; the experiment itself is the same:
#
#   one machine, one worker per core (the default here):
#     plan(multisession, workers = availableCores())
#   several hosts reachable by ssh, each with R and Quorvel installed:
#     plan(cluster, workers = c("host1", "host2", "host2"))
#   a cluster scheduler, one job per file (package future.batchtools,
#   Debian's r-cran-future.batchtools, with a template for the scheduler):
#     library(future.batchtools)
#     plan(batchtools_slurm, template = "slurm.tmpl")   # or batchtools_sge
#
# Workers on other hosts load the installed package (or pass --lib with a
# path valid there).
suppressPackageStartupMessages({
  library(future)
  library(future.apply)
  library(progressr)
})
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[[length(hit)]]) else default
}
positional <- grep("^--", args, value = TRUE, invert = TRUE)
if (length(positional) < 1L) {
  cat("usage: Rscript examples/batch.R DIR [OUT] [--workers=N] [--lib=PATH]\n", file = stderr())
  quit(status = 2)
}
dir <- positional[[1]]
out_dir <- if (length(positional) >= 2L) positional[[2]] else "out/batch"
if (!dir.exists(dir)) {
  cat("batch: no such directory:", dir, "\n", file = stderr())
  quit(status = 1)
}
script_dir <- normalizePath(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(script_dir, "common.R"))
lib <- option("lib", Sys.getenv("QUORVEL_LIB"))
if (!nzchar(lib) && file.exists("build/Quorvel.so")) lib <- normalizePath("build/Quorvel.so")
quorvel_load(lib)
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out_dir <- normalizePath(out_dir)

files <- list.files(dir, full.names = TRUE)
files <- files[!dir.exists(files)]
files <- files[vapply(files, function(f) identical(image_kind(f), "jpeg"), TRUE)]
if (!length(files)) {
  cat("batch: no JPEG files in", dir, "\n", file = stderr())
  quit(status = 1)
}

workers <- as.integer(option("workers", availableCores()))
plan(multisession, workers = workers)
handlers(handler_txtprogressbar())

# One file: read the coefficients, flip the LSB of 5 % of the non-zero AC
# coefficients (seeded by the file's position), write, read back, compare.
experiment <- function(i, path, report) {
  quorvel_load(lib)
  started <- Sys.time()
  original <- .Call("jpeg_read_coeff", path, FALSE)
  e <- embed_lsb(original, fraction = 0.05, seed = 1000L + i)
  target <- file.path(out_dir, paste0(tools::file_path_sans_ext(basename(path)), "-embedded.jpg"))
  .Call("write_jpeg_dct", target, e$map, TRUE, length(coefficient_components(original)) == 1L)
  check <- check_embedding(original, e$map, .Call("jpeg_read_coeff", target, FALSE), e$changed)
  report(basename(path))
  data.frame(file = basename(path), width = original$spatial.dim[["width"]],
             height = original$spatial.dim[["height"]], coefficients = check$coefficients,
             changed = check$changed, survived = check$survived, exact = check$exact,
             seconds = round(as.numeric(difftime(Sys.time(), started, units = "secs")), 3))
}

rows <- with_progress({
  report <- progressor(along = files)
  future_lapply(seq_along(files), function(i) experiment(i, files[[i]], report),
                future.seed = TRUE, future.packages = character(),
                future.globals = c("experiment", "files", "lib", "out_dir", "quorvel_load", "embed_lsb",
                                   "check_embedding", "coefficient_components", "report"))
})
summary <- do.call(rbind, rows)
csv <- file.path(out_dir, "summary.csv")
write.csv(summary, csv, row.names = FALSE)
print(summary, row.names = FALSE)
cat(sprintf("\n%d files on %d workers; every changed coefficient survived in all: %s; summary in %s\n",
            nrow(summary), workers, if (all(summary$exact)) "yes" else "NO", csv))
if (!all(summary$exact)) quit(status = 1)
