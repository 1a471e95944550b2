# Shared by the example scripts: loading the library, reading any supported
# image by its content, and the coefficient embedding experiment.

# The library: a built Quorvel.so given by path, else build/Quorvel.so when
# run from the source tree, else the installed package.
quorvel_load <- function(lib = "") {
  if (!nzchar(lib) && file.exists("build/Quorvel.so")) lib <- "build/Quorvel.so"
  if (nzchar(lib)) {
    if (!is.loaded("jpeg_read_coeff")) dyn.load(normalizePath(lib, mustWork = TRUE))
  } else {
    loadNamespace("Quorvel")
  }
  invisible(lib)
}

# "jpeg", "png", "bmp" or NA, from the file's first bytes (not its name).
image_kind <- function(path) {
  head <- readBin(path, "raw", 8L)
  if (length(head) >= 3 && all(head[1:3] == as.raw(c(0xff, 0xd8, 0xff)))) return("jpeg")
  if (length(head) >= 8 && all(head == as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))) return("png")
  if (length(head) >= 2 && all(head[1:2] == charToRaw("BM"))) return("bmp")
  NA_character_
}

read_image <- function(path, kind = image_kind(path)) {
  switch(kind,
    jpeg = .Call("jpeg_read_rgb", path, TRUE),
    png = .Call("png_read_rgb", path),
    bmp = .Call("bmp_read_rgb", path),
    stop("not a JPEG, PNG or BMP file: ", path))
}

# Channels of any image value as a list of matrices on the 0..1 scale
# (an indexmap is looked up in its palette).
image_channels <- function(img) {
  if (inherits(img, "indexmap")) {
    p <- img$palette
    return(lapply(list(red = p$red, green = p$green, blue = p$blue),
                  function(v) matrix(v[img$map], nrow(img$map), ncol(img$map))))
  }
  if (inherits(img, "greymap")) return(list(grey = img$grey))
  list(red = img$red, green = img$green, blue = img$blue)
}

# An image value from channel matrices, clamped to 0..1 (the writers wrap
# values outside it rather than saturate).
image_value <- function(channels, name = "") {
  channels <- lapply(channels, function(m) pmin(pmax(m, 0), 1))
  if (length(channels) == 1L) {
    structure(list(grey = channels[[1]], name = name), class = "greymap")
  } else {
    structure(c(channels[c("red", "green", "blue")], list(name = name)), class = "rgbmap")
  }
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
