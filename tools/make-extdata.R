# Makes the sample images under inst/extdata with the package's own writer.
# The pictures are drawn here from formulas and a fixed seed, so the files are
# ours and the same on every run (from the root of the tree):
#
#   R CMD INSTALL --library=build/lib .
#   Rscript tools/make-extdata.R --lib=build/lib
#
# scene.jpg  96 x 64 colour JPEG, quality 0.9, with a COM marker: sky, sun,
#            textured hills, a house; enough texture for many non-zero AC
#            coefficients.
# rings.png  64 x 64 grey PNG: a zone plate in a disc over a ramp, with a frame
#            and a checker strip (fine detail and sharp edges for the filters).
# tiles.bmp  48 x 32 four-bit palette BMP of 6 colours.
args <- commandArgs(trailingOnly = TRUE)
lib <- sub("^--lib=", "", grep("^--lib=", args, value = TRUE))
suppressPackageStartupMessages(
  if (length(lib)) library(Quorvel, lib.loc = lib[[1]]) else library(Quorvel))
out <- file.path("inst", "extdata")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
set.seed(20261231)

clamp <- function(m) pmin(pmax(m, 0), 1)
# Soft edge of width about one pixel, so the JPEG has no needless ringing.
smooth_step <- function(d) 1 / (1 + exp(-2 * d))

# --- scene.jpg ---------------------------------------------------------------
H <- 64L
W <- 96L
row <- matrix(seq_len(H), H, W)
col <- matrix(seq_len(W), H, W, byrow = TRUE)
ridge <- 38 + 5 * sin(col / 11) + 3 * sin(col / 4.3 + 1)
hill <- smooth_step(row - ridge)
sun <- smooth_step(9 - sqrt((row - 15)^2 + (col - 72)^2))
house <- (col >= 18 & col <= 36 & row >= 40 & row <= 56) * 1
roof <- (row >= 30 & row < 40 & abs(col - 27) <= (row - 29)) * 1
door <- (col >= 25 & col <= 29 & row >= 47 & row <= 56) * 1
grass <- matrix(runif(H * W, -0.12, 0.12), H, W)
sky <- (row - 1) / (H - 1)

mix <- function(sky_v, sun_v, hill_v, house_v, roof_v, door_v) {
  v <- sky_v * (1 - sun) + sun_v * sun
  v <- v * (1 - hill) + hill_v * hill
  v <- ifelse(house > 0, house_v, v)
  v <- ifelse(roof > 0, roof_v, v)
  clamp(ifelse(door > 0, door_v, v))
}
scene <- structure(list(
  red = mix(0.35 + 0.4 * sky, 1.00, 0.25 + grass + 0.1 * (row > 52), 0.85, 0.60, 0.30),
  green = mix(0.55 + 0.35 * sky, 0.85, 0.55 + grass, 0.80, 0.15, 0.20),
  blue = mix(0.90 - 0.1 * sky, 0.30, 0.20 + grass / 2, 0.70, 0.10, 0.10),
  name = "scene", marker = c(COM = "Quorvel sample scene, drawn by tools/make-extdata.R")),
  class = "rgbmap")
write_image(scene, file.path(out, "scene.jpg"), quality = 0.9)

# --- rings.png ---------------------------------------------------------------
n <- 64L
y <- matrix(seq_len(n) - (n + 1) / 2, n, n)
x <- t(y)
r2 <- x^2 + y^2
rings <- ifelse(sqrt(r2) < 0.4 * n, 0.5 + 0.5 * cos(pi * r2 / (1.2 * n)), (x + y + n) / (2 * n))
strip <- (n - 7L):n
rings[strip, ] <- outer(strip, seq_len(n), function(i, j) ((i %/% 4) + (j %/% 4)) %% 2)
rings[c(3, n - 10), 3:(n - 2)] <- 1
rings[3:(n - 10), c(3, n - 2)] <- 0
write_image(as_image(clamp(rings), name = "rings"), file.path(out, "rings.png"))

# --- tiles.bmp -----------------------------------------------------------------
th <- 32L
tw <- 48L
ti <- matrix(seq_len(th) - 1L, th, tw)
tj <- matrix(seq_len(tw) - 1L, th, tw, byrow = TRUE)
map <- 1L + ((ti %/% 8L) + (tj %/% 8L)) %% 4L
map[abs(ti - 15.5) + abs(tj - 23.5) < 9] <- 5L
map[(ti - 15.5)^2 + (tj - 23.5)^2 < 9] <- 6L
tiles <- structure(list(
  map = map,
  palette = list(red = c(0.95, 0.20, 0.90, 0.15, 1.00, 0.05),
                 green = c(0.95, 0.45, 0.60, 0.60, 0.85, 0.05),
                 blue = c(0.90, 0.75, 0.20, 0.35, 0.10, 0.05)),
  name = "tiles"), class = "indexmap")
write_image(tiles, file.path(out, "tiles.bmp"))

files <- list.files(out, full.names = TRUE)
print(data.frame(file = basename(files), bytes = file.size(files)), row.names = FALSE)
