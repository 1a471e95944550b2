# How the operations take their `x`: an image value is split into channel
# matrices (an indexmap expanded through its palette first) and put back
# together afterwards with its class, name and other elements; a numeric or
# integer matrix is one channel on the native scale.

channel_names <- function(x) {
  if (inherits(x, "greymap")) "grey" else c("red", "green", "blue")
}

# The channels of `x`, checked, as double matrices.
image_input <- function(x, fn, arg = "x") {
  if (is_image(x)) {
    x <- validate_image(x, fn, arg)
    if (inherits(x, "indexmap")) x <- expand_palette(x)
    channels <- lapply(x[channel_names(x)], as_double_matrix)
    input <- list(image = TRUE, value = x, channels = channels)
  } else if (is.matrix(x) && (is.double(x) || is.integer(x))) {
    input <- list(image = FALSE, value = NULL, channels = list(as_double_matrix(x)))
  } else {
    arg_error(fn, arg, "an image value (greymap, rgbmap or indexmap) or a numeric matrix", x)
  }
  input$dim <- dim(input$channels[[1]])
  if (any(input$dim < 1L)) quorvel_stop(fn, sprintf("`%s` must have at least one row and one column", arg))
  input
}

# The input of a square-window filter, with its window size `w` checked
# against the size of `x`.
window_input <- function(x, w, fn) {
  input <- image_input(x, fn)
  input$w <- check_window(w, input$dim, fn)
  input
}

as_double_matrix <- function(m) {
  if (!is.double(m)) storage.mode(m) <- "double"
  m
}

# Applies `f` to every channel and rebuilds the value. With `draws`, every
# channel is computed from the same state of R's generator, so that a jittered
# geometry is the same in red, green and blue; the generator is left where one
# channel leaves it, as for a matrix.
with_channels <- function(input, f, draws = FALSE) {
  sync_threads()
  channels <- input$channels
  if (draws && length(channels) > 1L) {
    seed <- current_seed()
    out <- lapply(channels, function(m) {
      restore_seed(seed)
      f(m)
    })
  } else {
    out <- lapply(channels, f)
  }
  rebuild(input, out)
}

rebuild <- function(input, channels) {
  if (!input$image) return(channels[[1]])
  value <- input$value
  value[names(channels)] <- channels
  value
}

# The generator's state; drawing once first when no state exists yet, as the
# native routines would on their first draw.
current_seed <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  get(".Random.seed", envir = globalenv(), inherits = FALSE)
}

restore_seed <- function(seed) assign(".Random.seed", seed, envir = globalenv())

# The native resamplers that leave the source fill the outside with 255, the
# white of 0..255 data. On image values the white is 1: the positions outside
# are found by resampling zeros with the same draws (inside they give exactly
# 0) and painted 1.
with_fill <- function(input, f, draws) {
  if (!input$image) return(with_channels(input, f, draws))
  input$channels$.outside <- matrix(0, input$dim[[1]], input$dim[[2]])
  value <- with_channels(input, f, draws)
  outside <- value$.outside == 255
  value$.outside <- NULL
  for (name in channel_names(value)) value[[name]][outside] <- 1
  value
}
