# Shared by the example scripts: the command line, loading the package,
# telling an image file by its content, and the coefficient embedding
# experiment.

# --name=value options and the other (positional) arguments.
script_args <- function(args = commandArgs(trailingOnly = TRUE)) {
  list(
    option = function(name, default) {
      hit <- grep(paste0("^--", name, "="), args, value = TRUE)
      if (length(hit)) sub(paste0("^--", name, "="), "", hit[[length(hit)]]) else default
    },
    positional = grep("^--", args, value = TRUE, invert = TRUE))
}

# Attaches Quorvel from the R library folder `lib` (one that
# `R CMD INSTALL --library=LIB .` filled), else from R's usual library paths.
# Returns the folder actually used, for worker processes to load the same one.
quorvel_load <- function(lib = "") {
  if (nzchar(lib)) {
    if (!dir.exists(lib))
      stop("--lib must name an R library folder (R CMD INSTALL --library=DIR .), not ", lib, call. = FALSE)
    lib <- normalizePath(lib)
  }
  suppressPackageStartupMessages(library(Quorvel, lib.loc = if (nzchar(lib)) lib))
  invisible(dirname(find.package("Quorvel")))
}

# "jpeg", "png", "bmp" or NA, from the file's first bytes (not its name), the
# way read_image() tells them, so that the scripts can refuse or skip a file
# with their own message before reading it.
image_kind <- function(path) {
  head <- readBin(path, "raw", 8L)
  if (length(head) >= 3 && all(head[1:3] == as.raw(c(0xff, 0xd8, 0xff)))) return("jpeg")
  if (length(head) >= 8 && all(head == as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))) return("png")
  if (length(head) >= 2 && all(head[1:2] == charToRaw("BM"))) return("bmp")
  NA_character_
}

channels_of <- function(img) intersect(c("grey", "red", "green", "blue"), names(img))

# The resamplers overshoot 0..1 near sharp edges (spline ringing) and the
# writers would clamp with a warning each time; here that is expected, so the
# samples are clamped before writing.
clamped <- function(img) {
  for (ch in channels_of(img)) img[[ch]] <- pmin(pmax(img[[ch]], 0), 1)
  img
}

coefficient_components <- function(map) intersect(c("Y", "Cb", "Cr"), names(map))

# Flips the least significant bit of a seeded selection of non-zero AC
# coefficients (a fraction of them) in every component.
embed_lsb <- function(map, fraction, seed) {
  set.seed(seed)
  changed <- list()
  for (comp in coefficient_components(map)) {
    a <- map[[comp]]
    ac <- array(TRUE, dim(a))
    ac[1, 1, , ] <- FALSE
    candidates <- which(ac & a != 0L)
    picked <- candidates[sample.int(length(candidates), round(fraction * length(candidates)))]
    a[picked] <- bitwXor(a[picked], 1L)
    map[[comp]] <- a
    changed[[comp]] <- picked
  }
  list(map = map, changed = changed)
}

# Compares what was read back with what was written and with the original:
# every changed coefficient must have its new value, every other its old one.
check_embedding <- function(original, embedded, reread, changed) {
  comps <- coefficient_components(original)
  survived <- sum(vapply(comps, function(comp) sum(reread[[comp]][changed[[comp]]] == embedded[[comp]][changed[[comp]]]), 0))
  others_kept <- all(vapply(comps, function(comp) {
    keep <- setdiff(seq_along(original[[comp]]), changed[[comp]])
    identical(reread[[comp]][keep], original[[comp]][keep])
  }, TRUE))
  n_changed <- sum(lengths(changed))
  list(changed = n_changed, survived = survived,
       exact = survived == n_changed && others_kept && identical(reread$tables, original$tables),
       coefficients = sum(vapply(comps, function(comp) length(original[[comp]]), 0)))
}
