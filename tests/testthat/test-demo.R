# The demo and the batch example, run as a user runs them, on the library
# under test. They live outside the package, so R CMD check skips these.
example_script <- function(name) {
  path <- file.path("..", "..", "examples", name)
  if (!file.exists(path)) skip("the examples are not part of the installed package")
  normalizePath(path)
}

run_script <- function(script, args) {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), args),
                                  stdout = TRUE, stderr = TRUE))
  list(status = attr(out, "status") %||% 0L, output = as.vector(out))
}
`%||%` <- function(a, b) if (is.null(a)) b else a

test_that("the demo runs on its own test image and writes readable results", {
  script <- example_script("demo.R")
  out_dir <- tempfile("demo-")
  run <- run_script(script, c(paste0("--lib=", quorvel_lib), paste0("--out=", out_dir)))
  expect_equal(run$status, 0L, info = paste(run$output, collapse = "\n"))
  expect_true(any(grepl("round trip: every changed coefficient survived exactly", run$output)))
  expect_true(any(grepl("reproduces every distortion bit for bit: yes", run$output)))
  pngs <- list.files(out_dir, "[.]png$", full.names = TRUE)
  expect_true(all(c("contact-sheet.png", "embedding.png", "median-5x5.png") %in% basename(pngs)))
  for (f in pngs) expect_s3_class(.Call("png_read_rgb", f), c("rgbmap", "greymap", "indexmap"))
  coefficients <- .Call("jpeg_read_coeff", file.path(out_dir, "embedded.jpg"), FALSE)
  expect_s3_class(coefficients, "dctmap")
  expect_equal(unname(coefficients$spatial.dim), c(512L, 512L))
  unlink(out_dir, recursive = TRUE)
})

test_that("the demo refuses a missing or unreadable image with one clear line", {
  script <- example_script("demo.R")
  out_dir <- tempfile("demo-")
  missing <- run_script(script, c(paste0("--lib=", quorvel_lib), paste0("--out=", out_dir), "no/such/image.jpg"))
  expect_equal(missing$status, 1L)
  expect_equal(missing$output, "demo: cannot read no/such/image.jpg (no such file)")
  text <- tempfile(fileext = ".jpg")
  writeLines("not an image", text)
  wrong <- run_script(script, c(paste0("--lib=", quorvel_lib), paste0("--out=", out_dir), text))
  expect_equal(wrong$status, 1L)
  expect_match(wrong$output, "not a JPEG, PNG or BMP file", all = TRUE)
  expect_length(wrong$output, 1L)
})

test_that("the batch example runs the embedding experiment on two workers and writes its CSV", {
  script <- example_script("batch.R")
  data_dir <- tempfile("batch-in-")
  out_dir <- tempfile("batch-out-")
  dir.create(data_dir)
  fixtures <- file.path("..", "fixtures", "jpeg", c("base420.jpg", "grey.jpg", "progressive.jpg"))
  fixtures <- fixtures[file.exists(fixtures)]
  expect_gte(length(fixtures), 2L)
  file.copy(fixtures, data_dir)
  writeLines("not a JPEG", file.path(data_dir, "notes.jpg"))
  run <- run_script(script, c(shQuote(data_dir), shQuote(out_dir), "--workers=2", paste0("--lib=", quorvel_lib)))
  expect_equal(run$status, 0L, info = paste(run$output, collapse = "\n"))
  summary <- read.csv(file.path(out_dir, "summary.csv"))
  expect_setequal(summary$file, basename(fixtures))
  expect_true(all(summary$exact))
  expect_true(all(summary$changed > 0 & summary$changed == summary$survived))
  unlink(c(data_dir, out_dir), recursive = TRUE)
})
