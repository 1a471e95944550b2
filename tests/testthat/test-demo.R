# The demo and the batch example, run as a user runs them, on the installed
# package. They live outside the package, so R CMD check skips these; so does
# a run against a library loaded by path (QUORVEL_LIB), which has no R
# functions.
example_script <- function(name) {
  path <- file.path("..", "..", "examples", name)
  if (!file.exists(path)) skip("the examples are not part of the installed package")
  if (nzchar(Sys.getenv("QUORVEL_LIB")))
    skip("the examples run on the installed package: tools/run-tests.R --installed=LIBDIR")
  normalizePath(path)
}

# The library folder that holds the package under test.
package_lib <- function() dirname(find.package("Quorvel"))

run_script <- function(script, args) {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), args),
                                  stdout = TRUE, stderr = TRUE))
  list(status = attr(out, "status") %||% 0L, output = as.vector(out))
}
`%||%` <- function(a, b) if (is.null(a)) b else a

test_that("the demo runs on its own test image and writes readable results", {
  script <- example_script("demo.R")
  out_dir <- tempfile("demo-")
  run <- run_script(script, c(paste0("--lib=", package_lib()), paste0("--out=", out_dir)))
  expect_equal(run$status, 0L, info = paste(run$output, collapse = "\n"))
  expect_true(any(grepl("round trip: every changed coefficient survived exactly", run$output)))
  expect_true(any(grepl("reproduces every distortion bit for bit: yes", run$output)))
  expect_true(any(grepl("marker COM: Quorvel demo test image", run$output, fixed = TRUE)))
  pngs <- list.files(out_dir, "[.]png$", full.names = TRUE)
  expect_true(all(c("contact-sheet.png", "embedding.png", "median-5x5.png") %in% basename(pngs)))
  expect_length(pngs, 10L)
  for (f in pngs) expect_true(Quorvel::is_image(Quorvel::read_image(f)), info = f)
  coefficients <- Quorvel::read_dct(file.path(out_dir, "embedded.jpg"))
  expect_s3_class(coefficients, "dctmap")
  expect_equal(unname(coefficients$spatial.dim), c(512L, 512L))
  unlink(out_dir, recursive = TRUE)
})

test_that("the demo enlarges a small palette image first and embeds in a JPEG made from it", {
  script <- example_script("demo.R")
  out_dir <- tempfile("demo-")
  tiles <- system.file("extdata", "tiles.bmp", package = "Quorvel")
  run <- run_script(script, c(paste0("--lib=", package_lib()), paste0("--out=", out_dir), shQuote(tiles)))
  expect_equal(run$status, 0L, info = paste(run$output, collapse = "\n"))
  expect_true(any(grepl("class indexmap, 48 x 32 pixels, 3 channel(s)", run$output, fixed = TRUE)))
  expect_true(any(grepl("distortions run on a 96 x 64 enlargement", run$output, fixed = TRUE)))
  expect_true(any(grepl("round trip: every changed coefficient survived exactly", run$output)))
  expect_identical(dim(Quorvel::read_image(file.path(out_dir, "median-5x5.png"))), c(64L, 96L))
  expect_identical(unname(Quorvel::read_dct(file.path(out_dir, "input.jpg"))$spatial.dim), c(48L, 32L))
  unlink(out_dir, recursive = TRUE)
})

test_that("the demo refuses a missing or unreadable image with one clear line", {
  script <- example_script("demo.R")
  out_dir <- tempfile("demo-")
  missing <- run_script(script, c(paste0("--lib=", package_lib()), paste0("--out=", out_dir), "no/such/image.jpg"))
  expect_equal(missing$status, 1L)
  expect_equal(missing$output, "demo: cannot read no/such/image.jpg (no such file)")
  text <- tempfile(fileext = ".jpg")
  writeLines("not an image", text)
  wrong <- run_script(script, c(paste0("--lib=", package_lib()), paste0("--out=", out_dir), text))
  expect_equal(wrong$status, 1L)
  expect_match(wrong$output, "not a JPEG, PNG or BMP file", all = TRUE)
  expect_length(wrong$output, 1L)
  no_lib <- run_script(script, c("--lib=no/such/library", paste0("--out=", out_dir)))
  expect_equal(no_lib$status, 1L)
  expect_match(no_lib$output, "^demo: --lib must name an R library folder", all = TRUE)
})

batch_columns <- c("file", "width", "height", "coefficients", "changed", "survived", "exact", "seconds")

test_that("the README names the batch summary's columns", {
  readme <- file.path("..", "..", "README.md")
  if (!file.exists(readme)) skip("the README is not part of the installed package")
  text <- paste(readLines(readme, encoding = "UTF-8"), collapse = " ")
  listed <- regmatches(text, regexpr("summary[.]csv` with the columns [^.]*[.]", text))
  expect_length(listed, 1L)
  named <- unlist(regmatches(listed, gregexpr("(?<=`)[a-z]+(?=`)", listed, perl = TRUE)))
  expect_identical(named, batch_columns)
})

test_that("the batch example runs the embedding experiment, reports progress and writes its CSV", {
  script <- example_script("batch.R")
  data_dir <- tempfile("batch-in-")
  dir.create(data_dir)
  fixtures <- file.path("..", "fixtures", "jpeg", c("base420.jpg", "grey.jpg", "progressive.jpg"))
  fixtures <- fixtures[file.exists(fixtures)]
  expect_gte(length(fixtures), 2L)
  file.copy(fixtures, data_dir)
  writeLines("not a JPEG", file.path(data_dir, "notes.jpg"))
  summaries <- list()
  # By default one worker per file at most; sequential must give the same rows.
  for (plan in c("default", "sequential")) {
    out_dir <- tempfile("batch-out-")
    args <- c(shQuote(data_dir), shQuote(out_dir), paste0("--lib=", package_lib()),
              if (plan != "default") paste0("--plan=", plan))
    run <- run_script(script, args)
    log <- paste(run$output, collapse = "\n")
    expect_equal(run$status, 0L, info = log)
    expect_true(any(grepl("skipped (not JPEG): notes.jpg", run$output, fixed = TRUE)), info = log)
    workers <- if (plan == "default") sprintf("plan multisession with %d worker(s)", min(length(fixtures), future::availableCores()))
               else "plan sequential with 1 worker(s)"
    expect_true(any(grepl(workers, run$output, fixed = TRUE)), info = log)
    done <- grep("^  done [0-9]+/[0-9]+: ", run$output, value = TRUE)
    expect_setequal(sub("^  done [0-9]+/[0-9]+: ", "", done), basename(fixtures))
    summary <- read.csv(file.path(out_dir, "summary.csv"))
    expect_identical(names(summary), batch_columns)
    expect_setequal(summary$file, basename(fixtures))
    expect_true(all(summary$exact))
    expect_true(all(summary$changed > 0 & summary$changed == summary$survived))
    summaries[[plan]] <- summary[order(summary$file), setdiff(batch_columns, "seconds")]
    unlink(out_dir, recursive = TRUE)
  }
  expect_identical(summaries$default, summaries$sequential)
  unlink(data_dir, recursive = TRUE)
})

test_that("the batch example refuses a plan or worker count it cannot use", {
  script <- example_script("batch.R")
  data_dir <- tempfile("batch-in-")
  dir.create(data_dir)
  file.copy(file.path("..", "fixtures", "jpeg", "grey.jpg"), data_dir)
  cases <- list(
    list("--plan=threads", "batch: --plan must be sequential, multisession or cluster, not threads"),
    list("--workers=0", "batch: --workers must be at least 1, not 0"),
    list("--workers=hostA,hostB", "batch: --workers=hostA,hostB names hosts: use it with --plan=cluster"))
  for (case in cases) {
    run <- run_script(script, c(shQuote(data_dir), shQuote(tempfile()), paste0("--lib=", package_lib()), case[[1]]))
    expect_equal(run$status, 1L, info = case[[1]])
    expect_identical(tail(run$output, 1L), case[[2]], info = case[[1]])
  }
  unlink(data_dir, recursive = TRUE)
})

test_that("the sample images are small and read as the help pages and the vignette expect", {
  if (nzchar(Sys.getenv("QUORVEL_LIB"))) skip("the sample images come with the installed package")
  sample_file <- function(name) system.file("extdata", name, package = "Quorvel", mustWork = TRUE)
  cases <- list(
    list(file = "scene.jpg", class = "rgbmap", dim = c(64L, 96L)),
    list(file = "rings.png", class = "greymap", dim = c(64L, 64L)),
    list(file = "tiles.bmp", class = "indexmap", dim = c(32L, 48L)))
  for (case in cases) {
    img <- Quorvel::read_image(sample_file(case$file))
    expect_s3_class(img, case$class)
    expect_identical(dim(img), case$dim, info = case$file)
  }
  expect_lt(sum(file.size(vapply(cases, function(case) sample_file(case$file), ""))), 20000)
  scene <- Quorvel::read_dct(sample_file("scene.jpg"))
  expect_identical(names(scene$marker), "COM")
  expect_identical(unname(scene$spatial.dim), c(96L, 64L))
  expect_length(Quorvel::read_image(sample_file("tiles.bmp"))$palette$red, 6L)
})
