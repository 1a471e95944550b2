# Files from anywhere and image values built by hand. Every reader and writer
# ends in a value or a clear R error; afterwards the process holds the
# descriptors it held before, a refused write has left no file behind, and an
# existing target holds exactly the bytes it held before.

hostile_fixture <- function(...) file.path("..", "fixtures", ...)
descriptor_count <- function() length(list.files("/proc/self/fd"))

# "value" (a well-formed one), "error" (with a message), or what went wrong.
# A warning either passes (muffled) or, with `strict`, ends the call as under
# options(warn = 2).
outcome <- function(f, strict = FALSE, check = function(v) TRUE) {
  if (strict) {
    old <- options(warn = 2)
    on.exit(options(old))
  }
  tryCatch(withCallingHandlers({
    v <- f()
    if (isTRUE(check(v))) "value" else "malformed value"
  }, warning = function(w) if (!strict) invokeRestart("muffleWarning")),
  error = function(e) if (nzchar(conditionMessage(e))) "error" else "silent error")
}

# What the readers promise of a value: channels of one shape holding bytes /
# 255, map values that index a palette of at most 256, integer blocks of 8 x 8.
well_formed <- function(v) {
  cls <- class(v)
  if (identical(cls, "dctmap")) {
    blocks <- v[intersect(c("Y", "Cb", "Cr"), names(v))]
    return(length(blocks) > 0 && is.integer(v$spatial.dim) && length(v$spatial.dim) == 2 &&
           all(vapply(blocks, function(a) is.integer(a) && length(dim(a)) == 4 && all(dim(a)[1:2] == 8), TRUE)))
  }
  channels <- switch(cls[1], greymap = "grey", rgbmap = c("red", "green", "blue"), indexmap = "map", NULL)
  if (length(cls) != 1 || is.null(channels) || !all(channels %in% names(v))) return(FALSE)
  d <- dim(v[[channels[1]]])
  if (!all(vapply(v[channels], function(m) identical(dim(m), d), TRUE))) return(FALSE)
  if (cls == "indexmap")
    return(is.integer(v$map) && all(v$map >= 1L & v$map <= 256L) && length(v$palette$red) <= 256 &&
           length(unique(lengths(v$palette))) == 1)
  all(vapply(v[channels], function(m) is.double(m) && all(m >= 0 & m <= 1 & m * 255 == round(m * 255)), TRUE))
}

# Every reader, as a function of a path; `alt` flips its logical argument.
hostile_readers <- list(
  bmp = function(path, alt) .Call("bmp_read_rgb", path),
  png = function(path, alt) .Call("png_read_rgb", path),
  jpeg_rgb = function(path, alt) .Call("jpeg_read_rgb", path, alt),
  jpeg_coeff = function(path, alt) .Call("jpeg_read_coeff", path, alt))

# Every fixture whole, cut short twice and bit-flipped twice (at seeded
# places); one file of each format cut after every third of its first 60
# bytes (its headers); random bytes, bare and behind each format's signature.
hostile_files <- function(dir) {
  set.seed(1414)
  files <- character()
  add <- function(name, bytes) {
    path <- file.path(dir, name)
    writeBin(bytes, path)
    files <<- c(files, path)
  }
  sources <- list.files(hostile_fixture(c("bmp", "png", "jpeg")), full.names = TRUE)
  for (src in sources) {
    files <- c(files, src)
    if (!grepl("[.](bmp|png|jpg)$", src)) next
    b <- readBin(src, "raw", file.size(src))
    n <- length(b)
    for (at in unique(c(n %/% 2, sample.int(n - 1, 1))))
      add(sprintf("cut%d-%s", at, basename(src)), b[seq_len(at)])
    for (k in 1:2) {
      at <- sample.int(n, min(n, k^2))
      b2 <- b
      b2[at] <- xor(b2[at], as.raw(2^sample(0:7, length(at), replace = TRUE)))
      add(sprintf("flip%d-%s", k, basename(src)), b2)
    }
  }
  for (src in hostile_fixture(c("bmp/palette4.bmp", "png/palette2.png", "jpeg/grey.jpg"))) {
    b <- readBin(src, "raw", file.size(src))
    for (at in seq(0, 60, by = 3)) add(sprintf("head%d-%s", at, basename(src)), b[seq_len(at)])
  }
  random <- function(n) as.raw(sample.int(256, n, replace = TRUE) - 1L)
  for (n in c(0, 1, 3, 17, 300, 5000)) add(sprintf("random%d", n), random(n))
  signatures <- list(bmp = charToRaw("BM"), png = as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)),
                     jpg = as.raw(c(0xff, 0xd8, 0xff)))
  for (s in names(signatures)) for (n in c(10, 60, 600))
    add(sprintf("signed%d.%s", n, s), c(signatures[[s]], random(n)))
  files
}

test_that("every reader on every file, whole, cut, flipped or random: a value or an R error", {
  skip_if_not(dir.exists("/proc/self/fd"))
  dir <- tempfile("quorvel-hostile-")
  dir.create(dir)
  files <- hostile_files(dir)
  good <- .Call("jpeg_read_coeff", hostile_fixture("jpeg", "base420.jpg"), FALSE)
  before <- descriptor_count()
  outcomes <- character()
  for (i in seq_along(files)) for (r in names(hostile_readers)) {
    got <- outcome(function() hostile_readers[[r]](files[[i]], i %% 2 == 0), strict = i %% 3 == 0,
                   check = well_formed)
    if (got != "value" && got != "error") fail(paste(r, "on", basename(files[[i]]), "gave", got))
    outcomes <- c(outcomes, got)
  }
  expect_identical(descriptor_count(), before)
  # Both kinds of ending were reached, and the readers still work.
  expect_gt(sum(outcomes == "value"), 100)
  expect_gt(sum(outcomes == "error"), 1000)
  expect_identical(.Call("jpeg_read_coeff", hostile_fixture("jpeg", "base420.jpg"), FALSE), good)
})

test_that("a path is never a format: every reader names the file as it is", {
  dir <- tempfile("quorvel-hostile-")
  dir.create(dir)
  path <- file.path(dir, "100%s%n%x%d.img")
  writeBin(charToRaw("XXXXXXXXXXXXXXXXXXXX"), path)
  for (r in names(hostile_readers)) {
    message <- tryCatch({
      hostile_readers[[r]](path, FALSE)
      "no error"
    }, error = conditionMessage)
    expect_true(grepl(path, message, fixed = TRUE), info = paste(r, message))
  }
  for (r in names(hostile_readers))
    expect_error(hostile_readers[[r]](file.path(dir, "no such %s file"), FALSE), "no such %s file", fixed = TRUE)
})

# A 40-byte Windows BMP header and `bytes` after it.
bmp_header <- function(width, height, bits = 24, colours = 0, bytes = raw(64)) {
  le <- function(v, n) {
    v <- as.numeric(v) %% 2^(8 * n)
    as.raw(floor(v / 256^(seq_len(n) - 1)) %% 256)
  }
  c(charToRaw("BM"), le(0, 4), le(0, 4), le(54, 4), le(40, 4), le(width, 4), le(height, 4), le(1, 2),
    le(bits, 2), le(0, 4), le(0, 4), le(0, 4), le(0, 4), le(colours, 4), le(0, 4), bytes)
}

# A copy of a JPEG fixture whose frame header declares width x height.
jpeg_with_size <- function(name, width, height, path) {
  b <- readBin(hostile_fixture("jpeg", name), "raw", file.size(hostile_fixture("jpeg", name)))
  at <- 3L
  repeat {
    marker <- as.integer(b[at + 1L])
    if (marker %in% c(0xC0, 0xC1, 0xC2)) break
    at <- at + 2L + as.integer(b[at + 2L]) * 256L + as.integer(b[at + 3L])
  }
  b[at + 5:8] <- as.raw(c(height %/% 256, height %% 256, width %/% 256, width %% 256))
  writeBin(b, path)
  path
}

test_that("zero and huge declared sizes: empty images or R errors", {
  dir <- tempfile("quorvel-hostile-")
  dir.create(dir)
  write <- function(name, bytes) {
    path <- file.path(dir, name)
    writeBin(bytes, path)
    path
  }
  read_bmp <- function(bytes) .Call("bmp_read_rgb", write("size.bmp", bytes))
  # Zero sizes read as empty images of the right shape.
  expect_identical(dim(read_bmp(bmp_header(0, 5))$red), c(5L, 0L))
  expect_identical(dim(read_bmp(bmp_header(13, 0))$green), c(0L, 13L))
  expect_identical(dim(read_bmp(bmp_header(0, 0, bits = 8, colours = 2, bytes = raw(8)))$map), c(0L, 0L))
  expect_identical(dim(read_bmp(bmp_header(3, -2, bytes = raw(24)))$blue), c(2L, 3L))
  # Huge, negative and impossible ones are refused before anything is allocated.
  refused <- list(bmp_header(2^31 - 1, 2^31 - 1), bmp_header(2^31 - 1, 1), bmp_header(1, 2^31 - 1),
                  bmp_header(1, -2^31), bmp_header(-5, 5), bmp_header(4, 4, bits = 8, colours = 257),
                  bmp_header(4, 4, bits = 8, colours = 2^31 - 1), bmp_header(4, 4, bits = 8, colours = -1),
                  bmp_header(4, 4, bits = 0), bmp_header(4, 4, bits = 16), bmp_header(4, 4, bits = 2^15 - 1),
                  bmp_header(4, 4, bits = 65535))
  for (b in refused) expect_error(read_bmp(b), "BMP file .* (declares|has)")
  # PNG: libpng refuses a zero or oversized side itself.
  png_ihdr <- function(width, height) {
    be <- function(v) as.raw(floor(v / 256^(3:0)) %% 256)
    # libpng checks the chunk's CRC before its values, so it must be right.
    xor32 <- function(a, b) bitwXor(a %/% 65536, b %/% 65536) * 65536 + bitwXor(a %% 65536, b %% 65536)
    crc32 <- function(bytes) {
      c <- 4294967295
      for (byte in as.integer(bytes)) {
        c <- xor32(c, byte)
        for (k in 1:8) c <- if (c %% 2 == 1) xor32(3988292384, c %/% 2) else c %/% 2
      }
      xor32(c, 4294967295)
    }
    body <- c(charToRaw("IHDR"), be(width), be(height), as.raw(c(8, 2, 0, 0, 0)))
    c(as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)), be(13), body, be(crc32(body)))
  }
  for (size in list(c(0, 5), c(5, 0), c(2^31 - 1, 1), c(2^31, 2^31)))
    expect_error(.Call("png_read_rgb", write("size.png", png_ihdr(size[1], size[2]))),
                 "error while decoding png file", fixed = TRUE)
  # JPEG: libjpeg refuses a zero side; a side of 65500 pixels, its largest, is a picture.
  for (size in list(c(0, 8), c(8, 0))) {
    path <- jpeg_with_size("grey.jpg", size[1], size[2], file.path(dir, "size.jpg"))
    expect_error(.Call("jpeg_read_rgb", path, TRUE), "^cannot read .*size[.]jpg: ")
    expect_error(.Call("jpeg_read_coeff", path, FALSE), "^cannot read .*size[.]jpg: ")
  }
  path <- jpeg_with_size("grey.jpg", 1, 65500, file.path(dir, "tall.jpg"))
  expect_identical(dim(suppressWarnings(.Call("jpeg_read_rgb", path, TRUE))$grey), c(65500L, 1L))
  expect_identical(dim(suppressWarnings(.Call("jpeg_read_coeff", path, FALSE))$Y), c(8L, 8L, 1L, 8188L))
  path <- jpeg_with_size("grey.jpg", 65501, 1, file.path(dir, "wide.jpg"))
  expect_error(.Call("jpeg_read_rgb", path, TRUE), "^cannot read .*wide[.]jpg: ")
})

test_that("files declaring sizes far beyond their bytes end in an R error when memory runs out", {
  # A few hundred bytes that declare 65000 x 65000 pixels, or 10^6 x 10^6:
  # libjpeg allocates and fills every coefficient of the declared size, and
  # libpng every row, before either finds the data missing. Under a limit of
  # 3 GB of address space the allocation fails: the call must end in an R
  # error, and the process must go on. (AddressSanitizer reserves far more
  # address space than such a limit allows.)
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "AddressSanitizer cannot run under ulimit -v")
  files <- normalizePath(hostile_fixture("hostile", c("huge-baseline.jpg", "huge-progressive.jpg", "huge-rows.png")))
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf('dyn.load("%s")', quorvel_lib),
               sprintf('files <- c("%s")', paste(files, collapse = '", "')),
               'calls <- list(function(f) .Call("jpeg_read_coeff", f, FALSE), function(f) .Call("jpeg_read_rgb", f, TRUE),',
               '              function(f) .Call("png_read_rgb", f))',
               'for (f in files) for (call in if (grepl("png$", f)) calls[3] else calls[1:2])',
               '  cat(tryCatch({ call(f); "read" }, error = function(e) "refused"), "\\n")',
               'cat("alive\\n")'), script)
  out <- system2("bash", c("-c", shQuote(sprintf("ulimit -v 3000000; '%s' --vanilla '%s' 2>/dev/null",
                                                 file.path(R.home("bin"), "Rscript"), script))), stdout = TRUE)
  expect_identical(trimws(out), c(rep("refused", 5), "alive"))
})

test_that("a header declaring far more pixels than its file can hold is refused before any allocation", {
  cases <- list(
    list("huge-baseline.jpg", function(f) .Call("jpeg_read_coeff", f, FALSE)),
    list("huge-baseline.jpg", function(f) .Call("jpeg_read_rgb", f, TRUE)),
    list("huge-progressive.jpg", function(f) .Call("jpeg_read_coeff", f, FALSE)),
    list("huge-progressive.jpg", function(f) .Call("jpeg_read_rgb", f, FALSE)))
  for (case in cases) {
    f <- hostile_fixture("hostile", case[[1]])
    expect_error(case[[2]](f), sprintf("^cannot read %s: its header declares 65000 x 65000 pixels, far more than the file can hold$", f),
                 info = case[[1]])
  }
  f <- hostile_fixture("hostile", "huge-rows.png")
  expect_error(.Call("png_read_rgb", f),
               sprintf("^png file %s declares 1000000 x 1000000 pixels, far more than the file can hold$", f))
  # Files cut to a small part of their data still read as before.
  cut <- tempfile(fileext = ".jpg")
  whole <- readBin(hostile_fixture("jpeg", "large-1024x704.jpg"), "raw", 1e6)
  writeBin(whole[seq_len(length(whole) %/% 2)], cut)
  expect_s3_class(suppressWarnings(.Call("jpeg_read_coeff", cut, FALSE)), "dctmap")
})

# ---- writers -------------------------------------------------------------------

# A copy of matrix or array x whose dim claims four times the data in each
# direction, as unserialize() of a damaged file can make; NULL when x's dims
# cannot be found in its serialisation.
inflated <- function(x) {
  d <- dim(x)
  if (is.null(d)) return(NULL)
  be <- function(v) as.raw(as.vector(vapply(v, function(u) floor(u / 256^(3:0)) %% 256, numeric(4))))
  bytes <- serialize(x, NULL, xdr = TRUE)
  at <- grepRaw(c(be(13), be(length(d)), be(d)), bytes, fixed = TRUE, all = TRUE)
  if (length(at) != 1) return(NULL)
  bytes[at + 8 + seq_len(4 * length(d)) - 1] <- be(d * 4)
  unserialize(bytes)
}

# Damaged copies of a list value: not a list at all, each element missing,
# and each element (and each element of a list element) NULL, of another
# type, without or with other dims, empty, with NA, huge, negative, or
# inflated.
damaged <- function(v) {
  out <- list(`NULL` = NULL, `NA` = NA, number = 1, text = "rgbmap", `empty list` = list(),
              unclassed = unclass(v), matrix = matrix(0.5, 2, 2))
  element_damage <- function(x) {
    d <- list(`NULL` = NULL, character = if (length(x)) as.character(unlist(x)) else "a", logical = TRUE,
              list = as.list(x), `no dim` = as.vector(unlist(x)), empty = x[0])
    if (is.numeric(x)) {
      na <- x
      na[1] <- NA
      d <- c(d, list(`NA` = na, huge = x * 1e300, negative = -x - 5L, other = if (is.integer(x)) x + 0.5 else
        { y <- x; storage.mode(y) <- "integer"; y }))
      if (is.integer(x)) d$maximal <- replace(x, 1, .Machine$integer.max)
    }
    if (is.matrix(x)) {
      d$transposed <- t(x)
      d$`one row` <- x[1, , drop = FALSE]
    }
    if (!is.null(dim(x))) d$inflated <- inflated(x)
    Filter(Negate(is.null), d)
  }
  for (e in names(v)) {
    out[[paste("no", e)]] <- structure(v[names(v) != e], class = class(v))
    for (kind in names(element_damage(v[[e]]))) {
      w <- v
      w[e] <- list(element_damage(v[[e]])[[kind]])
      out[[paste(e, kind)]] <- w
    }
    if (is.list(v[[e]]) && !is.null(names(v[[e]]))) for (sub in names(v[[e]])) {
      x <- v[[e]]
      w <- v
      w[[e]] <- x[names(x) != sub]
      out[[paste0("no ", e, "$", sub)]] <- w
      for (kind in names(element_damage(x[[sub]]))) {
        w <- v
        w[[e]][sub] <- list(element_damage(x[[sub]])[[kind]])
        out[[paste0(e, "$", sub, " ", kind)]] <- w
      }
    }
  }
  out
}

# Calls write(value, path) for every damaged copy of `value`, half of them
# over an existing file, and checks what each left behind: a refused write
# leaves the directory as it was, a written file reads back. Returns the
# number of writes and refusals, and what went wrong.
check_writer <- function(label, value, write, read_back) {
  dir <- tempfile("quorvel-writer-")
  dir.create(dir)
  target <- file.path(dir, "target")
  old <- as.raw(0:99)
  cases <- damaged(value)
  problems <- character()
  ends <- character()
  for (i in seq_along(cases)) {
    unlink(target)
    if (i %% 2 == 0) writeBin(old, target)
    existed <- file.exists(target)
    got <- outcome(function() write(cases[[i]], target))
    left <- list.files(dir, all.files = TRUE, no.. = TRUE)
    wrong <- if (got == "error") {
      if (!identical(left, if (existed) "target" else character())) "left files behind"
      else if (existed && !identical(readBin(target, "raw", 1000), old)) "changed the existing file"
    } else if (got == "value") {
      if (!identical(left, "target")) "left other files than the target"
      else if (outcome(function() read_back(target), check = well_formed) != "value") "wrote a file that does not read back"
    } else {
      got
    }
    if (!is.null(wrong)) problems <- c(problems, paste(label, names(cases)[i], wrong))
    ends <- c(ends, got)
  }
  list(written = sum(ends == "value"), refused = sum(ends == "error"), problems = problems)
}

test_that("damaged image values: every writer refuses them or writes a file that reads back", {
  skip_if_not(dir.exists("/proc/self/fd"))
  rgb <- .Call("bmp_read_rgb", hostile_fixture("bmp", "rgb24.bmp"))
  index <- .Call("bmp_read_rgb", hostile_fixture("bmp", "palette8.bmp"))
  grey <- .Call("png_read_rgb", hostile_fixture("png", "grey8.png"))
  jpeg_rgb <- .Call("jpeg_read_rgb", hostile_fixture("jpeg", "small-17x9.jpg"), TRUE)
  jpeg_grey <- .Call("jpeg_read_rgb", hostile_fixture("jpeg", "grey.jpg"), TRUE)
  dct <- .Call("jpeg_read_coeff", hostile_fixture("jpeg", "small-17x9.jpg"), FALSE)
  dct_grey <- .Call("jpeg_read_coeff", hostile_fixture("jpeg", "grey.jpg"), FALSE)
  bmp <- function(f) .Call("bmp_read_rgb", f)
  png <- function(f) .Call("png_read_rgb", f)
  coeff <- function(f) .Call("jpeg_read_coeff", f, FALSE)
  pixels <- function(f) .Call("jpeg_read_rgb", f, TRUE)
  before <- descriptor_count()
  counts <- rbind(
    check_writer("bmp rgbmap", rgb, function(v, f) .Call("bmp_write_rgb", v, f, TRUE, FALSE), bmp),
    check_writer("bmp indexmap", index, function(v, f) .Call("bmp_write_rgb", v, f, TRUE, TRUE), bmp),
    check_writer("png greymap", grey, function(v, f) .Call("makePNGglobal", v, f, TRUE), png),
    check_writer("png rgbmap", rgb, function(v, f) .Call("makePNGglobal", v, f, TRUE), png),
    check_writer("png indexmap", index, function(v, f) .Call("makePNGglobal", v, f, TRUE), png),
    check_writer("jpeg rgbmap", jpeg_rgb, function(v, f) .Call("jpeg_write_rgb_dct", v, f, NULL, TRUE, NULL, FALSE),
                 pixels),
    check_writer("jpeg greymap", jpeg_grey, function(v, f) .Call("jpeg_write_rgb_dct", v, f, 0.5, TRUE, 2L, TRUE),
                 pixels),
    check_writer("dct colour", dct, function(v, f) .Call("write_jpeg_dct", f, v, TRUE, FALSE), coeff),
    check_writer("dct grey", dct_grey, function(v, f) .Call("write_jpeg_dct", f, v, TRUE, TRUE), coeff))
  expect_identical(descriptor_count(), before)
  expect_identical(unlist(counts[, "problems"]), character())
  # Every writer both refused and wrote some of them.
  expect_true(all(unlist(counts[, c("written", "refused")]) > 0))
})

test_that("wrong file names, overwrite flags and options: an R error leaves the directory as it was", {
  rgb <- .Call("bmp_read_rgb", hostile_fixture("bmp", "rgb24.bmp"))
  dct <- .Call("jpeg_read_coeff", hostile_fixture("jpeg", "small-17x9.jpg"), FALSE)
  dir <- tempfile("quorvel-names-")
  dir.create(dir)
  old_wd <- setwd(dir)
  on.exit(setwd(old_wd))
  writers <- list(
    bmp = function(f, o = TRUE, q = NULL, d = NULL) .Call("bmp_write_rgb", rgb, f, o, FALSE),
    png = function(f, o = TRUE, q = NULL, d = NULL) .Call("makePNGglobal", rgb, f, o),
    jpeg = function(f, o = TRUE, q = 0.8, d = NULL) .Call("jpeg_write_rgb_dct", rgb, f, q, o, d, FALSE),
    dct = function(f, o = TRUE, q = NULL, d = NULL) .Call("write_jpeg_dct", f, dct, o, FALSE))
  names_ <- list(NULL, NA, NA_character_, character(0), "", ".", "no-such-dir/x", dir, 123, c("a.img", "b.img"),
                 list("a.img"), "100%s%n%x.img")
  before <- descriptor_count()
  for (w in names(writers)) for (f in names_) {
    got <- outcome(function() writers[[w]](f))
    expect_true(got %in% c("value", "error"), info = paste(w, deparse(f)))
    left <- list.files(dir, all.files = TRUE, no.. = TRUE)
    if (got == "error") expect_identical(left, character(), info = paste(w, deparse(f)))
    else expect_length(left, 1)
    unlink(file.path(dir, left))
  }
  # Overwrite permission: FALSE refuses, anything else (NA, NULL, junk) permits.
  writeBin(as.raw(1:10), "kept.img")
  for (w in names(writers)) {
    for (o in list(FALSE, c(FALSE, TRUE), "FALSE", 0L)) {
      expect_error(writers[[w]]("kept.img", o), "already exists", info = w)
      expect_identical(readBin("kept.img", "raw", 100), as.raw(1:10), info = w)
    }
    for (o in list(NA, NULL, logical(0), "x", list())) {
      writeBin(as.raw(1:10), "other.img")
      expect_identical(outcome(function() writers[[w]]("other.img", o)), "value", info = paste(w, deparse(o)))
      expect_false(identical(readBin("other.img", "raw", 100), as.raw(1:10)), info = paste(w, deparse(o)))
      unlink("other.img")
    }
  }
  # The JPEG pixel writer's quality and DCT method.
  for (q in list(-1, 2, NA, NaN, Inf, -Inf, 1e300, "high", list(), character(0)))
    expect_error(suppressWarnings(writers$jpeg("q.img", TRUE, q)), "parameter quality is expected in the interval [0,1]",
                 fixed = TRUE)
  for (d in list("a", NA, 1e10, -1L, list(), integer(0), c(2L, 3L)))
    expect_true(outcome(function() writers$jpeg("d.img", TRUE, 0.5, d)) %in% c("value", "error"), info = deparse(d))
  unlink(c("q.img", "d.img"))
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)), "kept.img")
  expect_identical(descriptor_count(), before)
})

# A directory whose file system holds only 64 KiB (a tmpfs), or, where that
# cannot be mounted, one made read-only once the targets are in it; NULL when
# neither is possible. `cleanup` undoes it.
small_directory <- function() {
  dir <- tempfile("quorvel-full-")
  dir.create(dir)
  mount <- Sys.which("mount")
  if (Sys.info()[["sysname"]] == "Linux" && nzchar(mount) &&
      system2(mount, c("-t", "tmpfs", "-o", "size=64k", "tmpfs", dir), stdout = FALSE, stderr = FALSE) == 0)
    return(list(dir = dir, kind = "full", cleanup = function() system2(Sys.which("umount"), dir)))
  # root may write into a read-only directory, so that stands in only for others.
  if (Sys.info()[["effective_user"]] != "root")
    return(list(dir = dir, kind = "read-only", cleanup = function() Sys.chmod(dir, "755")))
  NULL
}

test_that("a write into a full file system fails cleanly and leaves the old file as it was", {
  small <- small_directory()
  if (is.null(small)) skip("neither a 64 KiB tmpfs can be mounted here nor a read-only directory made")
  on.exit(small$cleanup(), add = TRUE)
  dir <- small$dir
  set.seed(64)
  noise <- function(n) matrix(runif(n * n), n, n)
  small_rgb <- structure(list(red = noise(4), green = noise(4), blue = noise(4)), class = "rgbmap")
  # Noise does not compress: 256 x 256 pixels take well over 64 KiB in every format.
  big_rgb <- structure(list(red = noise(256), green = noise(256), blue = noise(256)), class = "rgbmap")
  dct <- .Call("jpeg_read_coeff", hostile_fixture("jpeg", "small-17x9.jpg"), FALSE)
  big_dct <- function() {
    d <- structure(list(Y = array(0L, c(8, 8, 40, 40)), Cb = array(0L, c(8, 8, 20, 20)), Cr = array(0L, c(8, 8, 20, 20)),
                        tables = dct$tables, spatial.dim = c(width = 320L, height = 320L)), class = "dctmap")
    for (k in c("Y", "Cb", "Cr")) {
      a <- d[[k]]
      a[-1] <- sample(-300:300, length(a) - 1, replace = TRUE)
      a[1, 1, , ] <- 0L
      d[[k]] <- a
    }
    d
  }
  writers <- list(
    bmp = list(function(v, f) .Call("bmp_write_rgb", v, f, TRUE, FALSE), small_rgb, big_rgb),
    png = list(function(v, f) .Call("makePNGglobal", v, f, TRUE), small_rgb, big_rgb),
    jpeg = list(function(v, f) .Call("jpeg_write_rgb_dct", v, f, 1, TRUE, NULL, FALSE), small_rgb, big_rgb),
    dct = list(function(v, f) .Call("write_jpeg_dct", f, v, TRUE, FALSE), dct, big_dct()))
  targets <- file.path(dir, paste0("target.", names(writers)))
  names(targets) <- names(writers)
  for (w in names(writers)) writers[[w]][[1]](writers[[w]][[2]], targets[[w]])
  kept <- lapply(targets, function(f) readBin(f, "raw", file.size(f)))
  if (small$kind == "read-only") Sys.chmod(dir, "555")
  before <- descriptor_count()
  for (w in names(writers)) {
    # A full disk is reported with the path; a read-only directory may be
    # reported with the writer's own message for a file it cannot create.
    expect_error(writers[[w]][[1]](writers[[w]][[3]], targets[[w]]), if (small$kind == "full") targets[[w]],
                 fixed = TRUE, info = w)
    expect_identical(readBin(targets[[w]], "raw", 1e6), kept[[w]], info = w)
    expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)), sort(basename(targets)), info = w)
  }
  expect_identical(descriptor_count(), before)
  # The refused writes gave their space back: a small file still fits.
  if (small$kind == "full") {
    writers$bmp[[1]](small_rgb, file.path(dir, "after.bmp"))
    expect_true(well_formed(.Call("bmp_read_rgb", file.path(dir, "after.bmp"))))
  }
})

# ---- what the fuzzers found ------------------------------------------------------

test_that("DC terms that step by less than 2048 but leave 16 bits are refused, not wrapped", {
  # fuzz_jpeg_write_dct: libjpeg keeps a coefficient in 16 bits, so DC terms
  # rising by 2000 a block reached 34000, went out as -31536, and the file
  # read back other coefficients from a corrupt scan, with no error.
  grey_map <- function(dc) {
    Y <- array(0L, c(8, 8, length(dc), 1))
    Y[1, 1, , 1] <- as.integer(dc)
    structure(list(Y = Y, tables = list(luminance = matrix(1L, 8, 8)),
                   spatial.dim = c(width = 8L * length(dc), height = 8L)), class = "dctmap")
  }
  target <- tempfile(fileext = ".jpg")
  for (sign in c(1, -1)) {
    expect_error(.Call("write_jpeg_dct", target, grey_map(sign * 2000 * (1:20)), TRUE, TRUE),
                 sprintf("map$Y[1, 1, 17, 1] = %d: a DC coefficient must lie in -32768..32767", sign * 34000),
                 fixed = TRUE)
    expect_false(file.exists(target))
  }
  # Up to the ends of that range the terms survive a write and a new read.
  for (dc in list(pmin(2000 * (1:20), 32767), pmax(-2000 * (1:20), -32768))) {
    map <- grey_map(dc)
    .Call("write_jpeg_dct", target, map, TRUE, TRUE)
    expect_identical(.Call("jpeg_read_coeff", target, FALSE)$Y, map$Y)
  }
})

test_that("a dctmap array whose dims overflow 64 x bw x bh is refused by its length", {
  # Dims of (8, 8, 2^29, 2^29), which unserialize() of a damaged file takes
  # as they are: their product with 64 overflowed (undefined behaviour, a
  # crash under UndefinedBehaviorSanitizer) and could wrap to the length.
  be <- function(v) as.raw(as.vector(vapply(v, function(u) floor(u / 256^(3:0)) %% 256, numeric(4))))
  for (cells in c(64, 0)) {
    bytes <- serialize(array(0L, c(8, 8, cells / 64, 1)), NULL, xdr = TRUE)
    at <- grepRaw(c(be(13), be(4), be(c(8, 8, cells / 64, 1))), bytes, fixed = TRUE)
    bytes[at + 16:23] <- be(c(2^29, 2^29))
    Y <- unserialize(bytes)
    expect_identical(dim(Y), c(8L, 8L, 536870912L, 536870912L))
    map <- structure(list(Y = Y, tables = list(luminance = matrix(1L, 8, 8)),
                          spatial.dim = c(width = 8L, height = 8L)), class = "dctmap")
    target <- tempfile(fileext = ".jpg")
    expect_error(.Call("write_jpeg_dct", target, map, TRUE, TRUE), "map$Y has another length than its dim attribute",
                 fixed = TRUE)
    expect_false(file.exists(target))
  }
})
