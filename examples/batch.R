# The embedding experiment of the demo over every JPEG in a directory, in
# parallel, with a CSV summary.
#
#   Rscript examples/batch.R DIR [OUT] [--plan=PLAN] [--workers=N] [--lib=LIBDIR]
#
# PLAN says where the files are worked on; the experiment is the same:
#
#   sequential    one after the other in this R process;
#   multisession  N background R processes on this machine (the default
#                 when N > 1);
#   cluster       N R processes on this machine, or, with
#                 --workers=host1,host2,host2, one per name on hosts reachable
#                 by ssh, each with R and Quorvel installed (pass --lib with a
#                 folder valid there, or install the package where R finds it)
#                 and DIR and OUT on a file system they share.
#
# N defaults to one worker per core but never more than there are files.
# Starting a worker costs about as much as a few small files, so for a handful
# of files --plan=sequential is the fastest. On a cluster scheduler, replace
# the plan below by one of package future.batchtools (Debian's
# r-cran-future.batchtools, with a template for the scheduler):
#     library(future.batchtools)
#     plan(batchtools_slurm, template = "slurm.tmpl")   # or batchtools_sge
#
# LIBDIR is an R library folder holding the installed package (build/lib
# after R CMD INSTALL --library=build/lib .); by default R's usual library
# paths. OUT/summary.csv has one row per file with the columns
#   file, width, height, coefficients, changed, survived, exact, seconds
# (coefficients: all coefficients of all components; changed: the LSBs
# flipped; survived: those read back with their new value; exact: every
# changed coefficient survived, every other one and the tables are
# unchanged; seconds: the file's time on its worker).
suppressPackageStartupMessages({
  library(future)
  library(future.apply)
  library(progressr)
})
script_dir <- normalizePath(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(script_dir, "common.R"))
cli <- script_args()
die <- function(..., status = 1L) {
  cat("batch: ", ..., "\n", sep = "", file = stderr())
  quit(status = status)
}
if (length(cli$positional) < 1L)
  die("usage: Rscript examples/batch.R DIR [OUT] [--plan=sequential|multisession|cluster] [--workers=N] [--lib=LIBDIR]",
      status = 2L)
dir <- cli$positional[[1]]
out_dir <- if (length(cli$positional) >= 2L) cli$positional[[2]] else "out/batch"
if (!dir.exists(dir)) die("no such directory: ", dir)
lib <- tryCatch(quorvel_load(cli$option("lib", "")), error = function(e) die(conditionMessage(e)))
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out_dir <- normalizePath(out_dir)

files <- list.files(dir, full.names = TRUE)
files <- files[!dir.exists(files)]
is_jpeg <- vapply(files, function(f) identical(image_kind(f), "jpeg"), TRUE)
if (any(!is_jpeg)) cat(sprintf("skipped (not JPEG): %s\n", paste(basename(files[!is_jpeg]), collapse = ", ")))
files <- files[is_jpeg]
if (!length(files)) die("no JPEG files in ", dir)

# --- the plan ---------------------------------------------------------------------
plan_name <- cli$option("plan", "")
workers_arg <- cli$option("workers", "")
hosts <- NULL
if (grepl("^[0-9]+$", workers_arg)) {
  workers <- as.integer(workers_arg)
  if (workers < 1L) die("--workers must be at least 1, not ", workers_arg)
} else if (nzchar(workers_arg)) {
  hosts <- strsplit(workers_arg, ",", fixed = TRUE)[[1]]
  if (!identical(plan_name, "cluster")) die("--workers=", workers_arg, " names hosts: use it with --plan=cluster")
  workers <- length(hosts)
} else {
  workers <- min(availableCores(), length(files))
}
if (!nzchar(plan_name)) plan_name <- if (workers > 1L) "multisession" else "sequential"
switch(plan_name,
  sequential = { workers <- 1L; plan(sequential) },
  multisession = plan(multisession, workers = workers),
  cluster = plan(cluster, workers = if (is.null(hosts)) workers else hosts),
  die("--plan must be sequential, multisession or cluster, not ", plan_name))
cat(sprintf("%d JPEG file(s), plan %s with %d worker(s)\n", length(files), plan_name, workers))

# progressr reports only in interactive sessions unless told otherwise: a bar
# on a terminal, else one line per file (for logs and captured output).
options(progressr.enable = TRUE)
handler_lines <- function(file = stderr()) {
  quiet <- function(...) NULL
  make_progression_handler("lines", list(
    initiate = quiet, hide = quiet, unhide = quiet, interrupt = quiet, finish = quiet,
    update = function(config, state, progression, ...) {
      if (state$delta > 0)
        cat(sprintf("  done %d/%d: %s\n", as.integer(state$step), as.integer(config$max_steps),
                    paste(state$message, collapse = "")), file = file)
    }))
}
handlers(if (isatty(stderr())) handler_txtprogressbar() else handler_lines())

# One file: read the coefficients, flip the LSB of 5 % of the non-zero AC
# coefficients (seeded by the file's position), write, read back, compare.
experiment <- function(i, path, report) {
  quorvel_load(lib)
  started <- Sys.time()
  original <- read_dct(path)
  e <- embed_lsb(original, fraction = 0.05, seed = 1000L + i)
  target <- file.path(out_dir, paste0(tools::file_path_sans_ext(basename(path)), "-embedded.jpg"))
  write_dct(e$map, target)
  check <- check_embedding(original, e$map, read_dct(target), e$changed)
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
cat(sprintf("\n%d files, plan %s with %d worker(s); every changed coefficient survived in all: %s; summary in %s\n",
            nrow(summary), plan_name, workers, if (all(summary$exact)) "yes" else "NO", csv))
if (!all(summary$exact)) quit(status = 1)
