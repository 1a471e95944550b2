// What the libFuzzer harnesses share: an embedded R for the harnesses that
// cross the R boundary, entry-point calls with R errors caught, a scratch
// directory for the files the codecs read and write, and the checks that run
// after every input (no descriptor leaked, no stray file left).
#pragma once

#include <Rinternals.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Starts R once per process: no signal handlers (the sanitizers own them),
// no C stack checks (libFuzzer's frames are not R's), warnings dropped unless
// a call asks for them as conditions.
void start_r();

// A directory of this process's own for input and output files, removed at exit.
const std::string& scratch_dir();

// Writes `size` bytes to `path`, replacing it.
void write_file(const std::string& path, const uint8_t* data, std::size_t size);
bool read_file(const std::string& path, std::vector<uint8_t>& out);
bool file_exists(const std::string& path);
// Names in `dir`, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& dir);

// The lowest free file descriptor: a call that leaks one changes it.
int lowest_free_fd();

// The outcome of an entry point called through R_tryCatch.
struct Outcome {
  SEXP value = R_NilValue;  // the result (protected by the caller's PROTECT) when ok
  bool ok = false;
  bool warned = false;      // ended by a warning caught as a condition
  std::string message;      // the condition's message when !ok
};

// Calls fn(args...) under tryCatch(error = ...), and also warning = ... when
// `catch_warnings`: a warning then ends the call the way options(warn = 2)
// would. A refusal must carry a message; an empty one aborts (a finding).
Outcome call(SEXP (*fn)(SEXP), SEXP a, bool catch_warnings);
Outcome call(SEXP (*fn)(SEXP, SEXP), SEXP a, SEXP b, bool catch_warnings);
Outcome call(SEXP (*fn)(SEXP, SEXP, SEXP, SEXP), SEXP a, SEXP b, SEXP c, SEXP d, bool catch_warnings);

// Reports a broken property and aborts, so that libFuzzer keeps the input.
[[noreturn]] void finding(const std::string& what);

// A cheap deterministic hash, for choosing call options from an input
// without spending its bytes.
uint32_t hash(const uint8_t* data, std::size_t size);

// Aborts unless `value` is a well-formed greymap, rgbmap or indexmap: equal
// channel shapes, channel values that are bytes / 255, map values 1..256, a
// palette of at most 256 entries in three equal vectors.
void check_image_value(SEXP value);

// Aborts unless `tables` is a list of at most two 8 x 8 integer matrices and
// `marker` (when not R_NilValue) is a named character vector of at most 20.
void check_tables_and_markers(SEXP tables, SEXP marker);

// Width × height from the first frame header of a JPEG stream (walking the
// segments from the start), or 0 when there is none to find. The harnesses
// skip pictures above a few megapixels: they take no other code paths than
// small ones, only far longer.
uint64_t jpeg_declared_pixels(const uint8_t* data, std::size_t size);
inline constexpr uint64_t max_fuzzed_pixels = uint64_t(1) << 16;

// One JPEG reader on an input: the bytes written to a file, the reader
// called with that file name and a flag (TRUE or FALSE from a hash of the
// bytes, as is whether a warning ends the call), `check` run on its value
// with the file name, and no descriptor left open. Pictures above
// max_fuzzed_pixels are skipped.
void read_jpeg_input(const uint8_t* data, std::size_t size, SEXP (*reader)(SEXP, SEXP), const char* name,
                     void (*check)(SEXP value, SEXP filename));

SEXP named_list(const std::vector<std::pair<const char*, SEXP>>& elements);
SEXP element(SEXP list, const char* name);  // R_NilValue when absent

}  // namespace fuzz
