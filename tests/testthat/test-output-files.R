# What every writer does with its output file (core/output_file.cpp) and the
# file-name argument of every reader and writer (core/file_name.cpp).

# Each writer's call, as R source text on `im` (an n x n rgbmap), `dct` (its
# dctmap), `path` and `overwrite`, so that child processes run the same code.
writer_calls <- c(
  bmp = '.Call("bmp_write_rgb", im, path, overwrite, FALSE)',
  png = '.Call("makePNGglobal", im, path, overwrite)',
  jpeg_rgb = '.Call("jpeg_write_rgb_dct", im, path, 0.9, overwrite, NULL, FALSE)',
  jpeg_dct = '.Call("write_jpeg_dct", path, dct, overwrite, FALSE)')
# The code that gives a child `im` and `dct` of size n x n: made once here,
# so that children under a file size limit need not write to make them.
setup_files <- new.env()
image_setup <- function(n) {
  key <- as.character(n)
  if (is.null(setup_files[[key]])) {
    set.seed(n)
    channel <- function() matrix(runif(n * n), n, n)
    im <- structure(list(red = channel(), green = channel(), blue = channel(), name = "x"), class = "rgbmap")
    made <- tempfile(fileext = ".jpg")
    .Call("jpeg_write_rgb_dct", im, made, 0.9, TRUE, NULL, FALSE)
    setup_files[[key]] <- tempfile(fileext = ".rds")
    saveRDS(list(im = im, dct = .Call("jpeg_read_coeff", made, FALSE)), setup_files[[key]])
  }
  sprintf('s <- readRDS("%s"); im <- s$im; dct <- s$dct', setup_files[[key]])
}

small <- local({
  eval(parse(text = image_setup(16)))
  list(im = im, dct = dct)
})
write_with <- function(writer, path, overwrite = TRUE) {
  eval(parse(text = writer_calls[[writer]]), list(im = small$im, dct = small$dct, path = path, overwrite = overwrite))
}

new_dir <- function(prefix) {
  dir <- tempfile(prefix)
  dir.create(dir)
  dir
}
# Names in `dir`, hidden ones too: a temporary file left behind shows here.
entries <- function(dir) sort(list.files(dir, all.files = TRUE, no.. = TRUE))
inode_links <- function(path) system2("stat", c("-c", "%i:%h", shQuote(path)), stdout = TRUE)
file_text <- function(path) readBin(path, "raw", file.size(path))

# R on `code` in the background, under the sanitizer runtime when the suite
# runs with it; returns the file its output goes to. `prefix` goes before the
# command (strace, a ulimit).
start_r <- function(code, prefix = "") {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf("dyn.load(%s)", deparse(quorvel_lib)), code), script)
  out <- tempfile(fileext = ".txt")
  asan <- Sys.getenv("QUORVEL_ASAN_RUNTIME")
  preload <- if (nzchar(asan)) sprintf("env LD_PRELOAD=%s ", shQuote(asan)) else ""
  command <- sprintf("%s %s%s --vanilla -q -f %s > %s 2>&1", prefix, preload,
                     shQuote(file.path(R.home("bin"), "R")), shQuote(script), shQuote(out))
  system2("bash", c("-c", shQuote(command)), wait = FALSE)
  out
}
output_lines <- function(out) if (file.exists(out)) readLines(out, warn = FALSE) else character()
wait_until <- function(done, seconds = 120) {
  deadline <- Sys.time() + seconds
  while (!done() && Sys.time() < deadline) Sys.sleep(0.05)
  done()
}
result_line <- function(call) c(
  sprintf(paste('r <- tryCatch({ %s; "wrote" }, error = function(e) conditionMessage(e),',
                'interrupt = function(e) "interrupted")'), call),
  'cat("result:", r, "\\n")')
results <- function(out) sub("^result: (.*) $", "\\1", grep("^result: ", output_lines(out), value = TRUE))

test_that("of six processes racing for a new name with overwrite = FALSE exactly one writes", {
  for (writer in names(writer_calls)) {
    dir <- new_dir("quorvel-race-")
    path <- file.path(dir, "image")
    go <- file.path(dir, "go")
    outs <- vapply(1:6, function(k) start_r(c(
      image_setup(400),
      sprintf('path <- "%s"; overwrite <- FALSE', path),
      'cat("ready\\n")',
      sprintf('while (!file.exists("%s")) Sys.sleep(0.005)', go),
      result_line(writer_calls[[writer]]))), "")
    expect_true(wait_until(function() all(vapply(outs, function(o) "ready" %in% output_lines(o), NA))), info = writer)
    file.create(go)
    expect_true(wait_until(function() all(lengths(lapply(outs, results)) == 1)), info = writer)
    got <- unlist(lapply(outs, results))
    expect_identical(sum(got == "wrote"), 1L, info = paste(writer, paste(got, collapse = " | ")))
    expect_identical(sum(got == paste(path, "already exists. Use overwrite=TRUE to replace it.")), 5L, info = writer)
    expect_identical(entries(dir), c("go", "image"), info = writer)
  }
})

test_that("a link to nothing exists: refused without overwrite, and a link it stays", {
  for (writer in names(writer_calls)) {
    dir <- new_dir("quorvel-link-")
    path <- file.path(dir, "image")
    file.symlink("nowhere", path)
    expect_error(write_with(writer, path, overwrite = FALSE),
                 paste(path, "already exists. Use overwrite=TRUE to replace it."), fixed = TRUE, info = writer)
    expect_identical(entries(dir), "image", info = writer)
    expect_identical(Sys.readlink(path), "nowhere", info = writer)
    # With permission the link is written through, as always.
    write_with(writer, path)
    expect_identical(Sys.readlink(path), "nowhere", info = writer)
    expect_true(file.size(file.path(dir, "nowhere")) > 0, info = writer)
  }
})

test_that("names of up to 255 bytes can be written", {
  dir <- new_dir("quorvel-long-")
  for (writer in names(writer_calls))
    for (length in c(250, 255)) {
      path <- file.path(dir, strrep("n", length))
      write_with(writer, path)
      expect_true(file.size(path) > 0, info = paste(writer, length))
      write_with(writer, path)  # and replaced
      unlink(path)
    }
  expect_identical(entries(dir), character(0))
})

test_that("a file name that is no character string is refused before any file is touched", {
  dir <- new_dir("quorvel-names-")
  old <- setwd(dir)
  on.exit(setwd(old))
  refusal <- "filename must be a character string"
  bad <- list(character(0), NA, NA_character_, list("x"), c(NA, "x"), numeric(0))
  for (writer in names(writer_calls)) {
    for (name in bad) expect_error(write_with(writer, name), refusal, fixed = TRUE, info = writer)
    # NULL is "filename required" where that check is documented.
    expect_error(write_with(writer, NULL), if (writer %in% c("bmp", "jpeg_rgb")) "filename required" else refusal,
                 fixed = TRUE, info = writer)
  }
  expect_identical(entries(dir), character(0))
  # The first element of a longer vector names the file.
  write_with("png", c("first.png", "second.png"))
  expect_identical(entries(dir), "first.png")
  readers <- list(function(f) .Call("bmp_read_rgb", f), function(f) .Call("png_read_rgb", f),
                  function(f) .Call("jpeg_read_rgb", f, TRUE), function(f) .Call("jpeg_read_coeff", f, FALSE))
  file.create("NA")  # would be read, were NA taken for its text
  for (read in readers)
    for (name in c(bad, list(NULL))) expect_error(read(name), refusal, fixed = TRUE)
})

test_that("a file with two links is rewritten in place: same file, both names, its mode", {
  for (writer in names(writer_calls)) {
    dir <- new_dir("quorvel-inplace-")
    path <- file.path(dir, "image")
    other <- file.path(dir, "other")
    writeLines(strrep("old contents ", 1000), path)
    old_bytes <- file_text(path)
    Sys.chmod(path, "640")
    file.link(path, other)
    before <- inode_links(path)
    write_with(writer, path)
    expect_identical(inode_links(path), before, info = writer)
    expect_identical(file_text(other), file_text(path), info = writer)
    expect_false(identical(file_text(path), old_bytes), info = writer)
    expect_identical(format(file.mode(path)), "640", info = writer)
    expect_identical(entries(dir), c("image", "other"), info = writer)
    # What was written is the file a new name would have got.
    fresh <- file.path(dir, "fresh")
    write_with(writer, fresh)
    expect_identical(file_text(path), file_text(fresh), info = writer)
  }
})

test_that("a file of another owner keeps its owner and group", {
  skip_if_not(Sys.info()[["effective_user"]] == "root", "needs root to give a file away")
  for (writer in names(writer_calls)) {
    dir <- new_dir("quorvel-owner-")
    path <- file.path(dir, "image")
    writeLines("old", path)
    system2("chown", c("65534:65534", shQuote(path)))
    write_with(writer, path)
    expect_identical(system2("stat", c("-c", "%u:%g", shQuote(path)), stdout = TRUE), "65534:65534", info = writer)
    expect_true(file.size(path) > 4, info = writer)
    expect_identical(entries(dir), "image", info = writer)
  }
})

# The calls a writer makes on its files, as strace sees them (-y: descriptors
# with their paths).
traced_calls <- function(writer, path, overwrite) {
  trace <- tempfile(fileext = ".trace")
  out <- start_r(c(image_setup(16), sprintf('path <- "%s"; overwrite <- %s', path, overwrite), 'cat("ready\\n")',
                   result_line(writer_calls[[writer]])),
                 prefix = sprintf("strace -f -y -o %s -e trace=%s", shQuote(trace),
                                  "fsync,rename,renameat,renameat2,link,fallocate,pwrite64,ftruncate"))
  expect_true(wait_until(function() length(results(out)) == 1), info = writer)
  expect_identical(results(out), "wrote", info = writer)
  lines <- readLines(trace)
  # Only what touches the output's directory (ready is printed before).
  grep(dirname(path), lines, value = TRUE, fixed = TRUE)
}

test_that("the data are synced before they take the name, and the directory after", {
  skip_if(!nzchar(Sys.which("strace")), "no strace")
  for (writer in names(writer_calls)) {
    dir <- new_dir("quorvel-sync-")
    path <- file.path(dir, "image")
    for (overwrite in c("FALSE", "TRUE")) {
      calls <- traced_calls(writer, path, overwrite)
      info <- paste(c(writer, overwrite, calls), collapse = "\n")
      sync_temporary <- grep("fsync\\([0-9]+<.*/\\.qv-", calls)
      take <- grep(if (overwrite == "TRUE") "rename\\(.*\\.qv-" else "renameat2\\(.*\\.qv-.*RENAME_NOREPLACE", calls)
      sync_dir <- grep(sprintf("fsync\\([0-9]+<%s>\\)", dir), calls, fixed = FALSE)
      expect_length(take, 1)
      expect_true(length(sync_temporary) == 1 && length(take) == 1 && sync_temporary < take, info = info)
      expect_true(length(sync_dir) == 1 && length(take) == 1 && sync_dir > take, info = info)
    }
    # In place: space reserved before the first byte changes, then written,
    # cut to size and synced; no rename.
    file.link(path, file.path(dir, "other"))
    calls <- traced_calls(writer, path, "TRUE")
    info <- paste(c(writer, calls), collapse = "\n")
    on_target <- function(call) grep(sprintf("^[0-9]+ +%s\\([0-9]+<%s>", call, path), calls)
    expect_length(grep("rename", calls), 0)
    expect_true(length(on_target("fallocate")) == 1 && length(on_target("pwrite64")) >= 1 &&
                  on_target("fallocate") < min(on_target("pwrite64")), info = info)
    expect_true(length(on_target("ftruncate")) == 1 && on_target("ftruncate") > max(on_target("pwrite64")), info = info)
    expect_true(length(on_target("fsync")) == 1 && on_target("fsync") > on_target("ftruncate"), info = info)
  }
})

test_that("a write beyond the file size limit leaves the old file whole and nothing else, on both paths", {
  for (writer in names(writer_calls))
    for (in_place in c(FALSE, TRUE)) {
      dir <- new_dir("quorvel-full-")
      path <- file.path(dir, "image")
      writeLines("keep", path)
      if (in_place) file.link(path, file.path(dir, "other"))
      out <- start_r(c(image_setup(300), sprintf('path <- "%s"; overwrite <- TRUE', path),
                       result_line(writer_calls[[writer]])),
                     prefix = "trap '' XFSZ; ulimit -f 16;")
      info <- paste(writer, if (in_place) "in place" else "by rename")
      expect_true(wait_until(function() length(results(out)) == 1), info = info)
      expect_match(results(out), paste0("^cannot write ", path, ": "), info = paste(info, output_lines(out)))
      expect_identical(readLines(path), "keep", info = info)
      expect_identical(entries(dir), if (in_place) c("image", "other") else "image", info = info)
    }
})

test_that("Ctrl-C stops a long PNG write and leaves no file, and an old one whole", {
  for (in_place in c(FALSE, TRUE)) {
    dir <- new_dir("quorvel-int-")
    path <- file.path(dir, "image.png")
    if (in_place) {
      writeLines("keep", path)
      file.link(path, file.path(dir, "other"))
    }
    out <- start_r(c('n <- 5000; r <- matrix(runif(n * n), n, n)',
                     'im <- structure(list(red = r, green = r, blue = r, name = "x"), class = "rgbmap")',
                     sprintf('path <- "%s"; overwrite <- TRUE', path),
                     'cat("pid", Sys.getpid(), "\\n"); cat("started\\n")',
                     result_line(writer_calls[["png"]]),
                     'cat("next", sum(.Call("local_variance", diag(c(0, 9, 0)), 3L)), "\\n")'))
    expect_true(wait_until(function() "started" %in% output_lines(out)))
    pid <- as.integer(sub("^pid ([0-9]+) *$", "\\1", grep("^pid ", output_lines(out), value = TRUE)))
    Sys.sleep(1.5)  # into the encoder, which takes many seconds
    tools::pskill(pid, tools::SIGINT)
    done <- wait_until(function() any(grepl("^next ", output_lines(out))))
    if (!done) tools::pskill(pid, tools::SIGKILL)
    info <- paste(output_lines(out), collapse = "\n")
    expect_identical(results(out), "interrupted", info = info)
    expect_true(any(grepl("^next 9 *$", output_lines(out))), info = info)
    if (in_place) {
      expect_identical(readLines(path), "keep")
      expect_identical(entries(dir), c("image.png", "other"))
    } else {
      expect_identical(entries(dir), character(0))
    }
  }
})
