# Times the entry points against their peers in one run and prints the ratios.
# Usage: Rscript bench/run.R path/to/Quorvel.so [case-filter-regex]
#
# Every bench/cases/<family>.R calls bench_case() for our timings and
# bench_peer() for peers available in R. bench/peers.py times the Python peers
# (scipy.ndimage, OpenCV) for the same case ids in the same run.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript bench/run.R path/to/Quorvel.so [filter]")
dyn.load(args[[1]])
case_filter <- if (length(args) >= 2L) args[[2]] else ""
suppressPackageStartupMessages(library(bench))

bench_dir <- tempfile("quorvel-bench-")
dir.create(bench_dir)
Sys.setenv(QUORVEL_BENCH_DIR = bench_dir)

timings <- data.frame(case = character(), who = character(), seconds = numeric())
selected <- function(id) !nzchar(case_filter) || grepl(case_filter, id)

median_seconds <- function(expr_fn) {
  m <- bench::mark(expr_fn(), min_iterations = 5, max_iterations = 50, time_unit = "s",
                   check = FALSE, memory = FALSE, filter_gc = FALSE)
  as.numeric(m$median)
}

bench_case <- function(id, fn) {
  if (!selected(id)) return(invisible())
  timings[nrow(timings) + 1, ] <<- list(id, "quorvel", median_seconds(fn))
  invisible()
}

bench_peer <- function(id, peer, fn) {
  if (!selected(id)) return(invisible())
  timings[nrow(timings) + 1, ] <<- list(id, peer, median_seconds(fn))
  invisible()
}

# Writes a double matrix for peers.py to compare against (raw float64,
# column-major, with a .dim file).
bench_export <- function(name, M) {
  writeBin(as.double(M), file.path(bench_dir, paste0(name, ".f64")))
  writeLines(paste(dim(M), collapse = " "), file.path(bench_dir, paste0(name, ".dim")))
}

set.seed(20261221)
for (f in sort(list.files("bench/cases", pattern = "[.]R$", full.names = TRUE))) {
  message("bench: ", f)
  source(f, local = new.env())
}

# The rank kernels without R around them (bench/kernel_bench.cpp), built next
# to the library.
kernel_bench <- file.path(dirname(args[[1]]), "kernel_bench")
if (file.exists(kernel_bench)) {
  message("bench: ", kernel_bench)
  kernel_file <- file.path(bench_dir, "kernels.tsv")
  status <- system2(kernel_bench, shQuote(case_filter), stdout = kernel_file)
  if (status == 0) {
    kernels <- read.delim(kernel_file, header = FALSE, col.names = c("case", "who", "seconds"),
                          stringsAsFactors = FALSE)
    timings <- rbind(timings, kernels)
  }
}

peer_file <- file.path(bench_dir, "peers.tsv")
# The peers come from Debian's python3 packages; a python3 earlier on PATH
# (a virtualenv, pyenv) may lack them.
python_with_numpy <- function() {
  for (p in unique(c("/usr/bin/python3", Sys.which("python3"))))
    if (nzchar(p) && file.exists(p) &&
        system2(p, c("-c", shQuote("import numpy")), stdout = FALSE, stderr = FALSE) == 0)
      return(p)
  ""
}
python <- python_with_numpy()
if (nzchar(python)) {
  status <- system2(python, c("bench/peers.py", shQuote(peer_file), shQuote(case_filter)),
                    env = c("OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1", "MKL_NUM_THREADS=1"))
  if (status == 0 && file.exists(peer_file)) {
    peers <- read.delim(peer_file, header = FALSE, col.names = c("case", "who", "seconds"),
                        stringsAsFactors = FALSE)
    timings <- rbind(timings, peers)
  } else {
    message("bench: python peers unavailable (status ", status, ")")
  }
}

ours <- timings[timings$who == "quorvel", ]
others <- timings[timings$who != "quorvel", ]
table <- merge(ours[, c("case", "seconds")], others, by = "case", all.x = TRUE,
               suffixes = c(".ours", ".peer"))
table$ratio <- table$seconds.peer / table$seconds.ours
table <- table[order(match(table$case, ours$case), table$who), ]
cat(sprintf("\n%-44s %10s  %-34s %10s %8s\n", "case", "ours ms", "peer", "peer ms", "peer/ours"))
for (i in seq_len(nrow(table))) with(table[i, ], cat(sprintf("%-44s %10.2f  %-34s %10s %8s\n",
  case, 1000 * seconds.ours, ifelse(is.na(who), "-", who),
  ifelse(is.na(seconds.peer), "-", sprintf("%.2f", 1000 * seconds.peer)),
  ifelse(is.na(ratio), "-", sprintf("%.2f", ratio)))))
# The machine and the run go with every row, so that tools/bench-table can
# say where and when the figures were measured from this one file.
cpuinfo <- tryCatch(readLines("/proc/cpuinfo"), error = function(e) character())
cpu_field <- function(field) sub("^[^:]*:\\s*", "", grep(paste0("^", field, "\\s*:"), cpuinfo, value = TRUE)[1])
cpu_flags <- strsplit(cpu_field("flags"), " ")[[1]]
run <- data.frame(
  run.date = format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
  run.cores = as.integer(system2("nproc", stdout = TRUE)),
  run.cpu = cpu_field("model name"),
  run.vectors = if ("avx512f" %in% cpu_flags) "AVX-512" else if ("avx2" %in% cpu_flags) "AVX2" else "none",
  run.r = R.version.string,
  run.filter = case_filter)
table <- cbind(table, run[rep(1L, nrow(table)), , drop = FALSE], row.names = NULL)
write.csv(table, file.path("bench", "last-run.csv"), row.names = FALSE)
