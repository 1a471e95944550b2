/*
 * Runs an embedded R for the fuzz targets and judges what comes back from it. A call is packed
 * into plain data, run under R_tryCatch and turned into an Outcome; the checks then inspect the
 * value, and a broken property ends the process through finding(). R must be started before
 * anything here that creates or evaluates R objects. The scratch directory is made on first use
 * and removed by an exit handler. A SEXP handed back is unprotected, so the caller must PROTECT it
 * before R allocates again.
 */
#include "harness.h"

#define R_INTERFACE_PTRS
#define CSTACK_DEFNS
#include <Rembedded.h>
#include <Rinterface.h>
#include <R_ext/Parse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef QUORVEL_R_HOME
#error "QUORVEL_R_HOME must name the R installation"
#endif

namespace fuzz {

namespace {

// Needs a started R. Syntax errors arrive through `status` rather than as an R error, hence the
// test before evaluating. Evaluation happens outside any tryCatch, and the results are dropped.
void eval_text(const char* code) {
  ParseStatus status;
  SEXP text = PROTECT(Rf_mkString(code));
  SEXP exprs = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
  if (status != PARSE_OK) finding(std::string("cannot parse ") + code);
  for (R_xlen_t i = 0; i < Rf_xlength(exprs); ++i) Rf_eval(VECTOR_ELT(exprs, i), R_GlobalEnv);
  UNPROTECT(2);
}

// mkdtemp replaces the X's in place, so `pattern` holds the real directory name on return. An
// empty TMPDIR counts as unset.
std::string make_scratch_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quorvel-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) finding("cannot create a scratch directory under " + pattern);
  return pattern;
}

// Handles a flat directory only: unlink does not remove subdirectories, and rmdir fails while one
// remains.
void remove_scratch_dir() {
  const std::string& dir = scratch_dir();
  for (const std::string& name : list_dir(dir)) ::unlink((dir + "/" + name).c_str());
  ::rmdir(dir.c_str());
}

// What one call carries into the tryCatch body and back out of the handler.
// Plain data only: an R error jumps over the body's frame.
struct CallData {
  // Selects the cast in body(): 1, 2, or anything else for the four-argument form.
  int arity;
  // The function pointer with its type erased; it must be cast back to its exact signature before
  // the call.
  void* fn;
  // Unused slots hold R_NilValue. R's collector does not look in here, so the arguments must be
  // protected by whoever makes the call.
  SEXP args[4];
};

// Filled by handler() and read by run() once R_tryCatch has returned.
struct HandlerData {
  bool called;
  bool warning;
  SEXP condition;
};

SEXP body(void* p) {
  const CallData* c = static_cast<const CallData*>(p);
  switch (c->arity) {
    case 1: return reinterpret_cast<SEXP (*)(SEXP)>(c->fn)(c->args[0]);
    case 2: return reinterpret_cast<SEXP (*)(SEXP, SEXP)>(c->fn)(c->args[0], c->args[1]);
    default:
      return reinterpret_cast<SEXP (*)(SEXP, SEXP, SEXP, SEXP)>(c->fn)(c->args[0], c->args[1], c->args[2],
                                                                       c->args[3]);
  }
}

SEXP handler(SEXP condition, void* p) {
  HandlerData* h = static_cast<HandlerData*>(p);
  h->called = true;
  h->warning = Rf_inherits(condition, "warning");
  h->condition = condition;
  return condition;
}

// With `catch_warnings` false, "warning" is not among the classes, so a warning does not end the
// call and fn runs on to its result or an error.
Outcome run(CallData& data, bool catch_warnings) {
  HandlerData h{false, false, R_NilValue};
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, catch_warnings ? 2 : 1));
  SET_STRING_ELT(classes, 0, Rf_mkChar("error"));
  if (catch_warnings) SET_STRING_ELT(classes, 1, Rf_mkChar("warning"));
  // The result is either fn's value or what handler() returned. Both are plain SEXPs, so only
  // `h.called` tells them apart.
  SEXP value = R_tryCatch(body, &data, classes, handler, &h, nullptr, nullptr);
  UNPROTECT(1);
  Outcome out;
  if (!h.called) {
    out.ok = true;
    out.value = value;
    return out;
  }
  out.warned = h.warning;
  SEXP message = element(h.condition, "message");
  // Copied into a std::string, so the text no longer depends on the condition object staying
  // alive.
  if (TYPEOF(message) == STRSXP && Rf_xlength(message) > 0) out.message = R_CHAR(STRING_ELT(message, 0));
  if (out.message.empty()) finding("a refused call gave no message");
  return out;
}

}  // namespace

void start_r() {
  static bool started = false;
  if (started) return;
  started = true;
  ::setenv("R_HOME", QUORVEL_R_HOME, 0);
  char arg0[] = "R", quiet[] = "--silent", vanilla[] = "--vanilla", gui[] = "--gui=none", no_echo[] = "--no-echo";
  char* argv[] = {arg0, quiet, vanilla, gui, no_echo};
  // Must come before initialization, because R consults it while starting up.
  R_SignalHandlers = 0;
  Rf_initialize_R(5, argv);
  // Set after Rf_initialize_R, which works out a stack limit of its own and would overwrite an
  // earlier value. R_Interactive below follows it for the same reason.
  R_CStackLimit = static_cast<uintptr_t>(-1);
  R_Interactive = FALSE;
  setup_Rmainloop();
  // libFuzzer ends the process with exit(): R's session directory goes too.
  std::atexit(R_CleanTempDir);
  eval_text("options(warn = -1)");
}

const std::string& scratch_dir() {
  // Never destroyed: the exit handler that removes the directory needs it.
  static const std::string* dir = [] {
    auto* d = new std::string(make_scratch_dir());
    // Registered once the directory exists. The handler calls scratch_dir() again and gets the
    // pointer stored here.
    std::atexit(remove_scratch_dir);
    return d;
  }();
  return *dir;
}

void write_file(const std::string& path, const uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) finding("cannot create " + path);
  const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
  // fclose comes first in the condition, so the stream is closed even after a short write, and
  // errors that surface only on flushing are caught too.
  if (std::fclose(f) != 0 || !ok) finding("cannot write " + path);
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A directory that cannot be opened gives an empty list. readdir promises no order; sorting lets
// callers compare against a fixed list.
std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// POSIX open returns the lowest unused number. With 0 to 4 in use this gives 5; if a call leaks 5,
// the next probe gives 6.
int lowest_free_fd() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) finding("cannot open /dev/null");
  ::close(fd);
  return fd;
}

Outcome call(SEXP (*fn)(SEXP), SEXP a, bool catch_warnings) {
  CallData data{1, reinterpret_cast<void*>(fn), {a, R_NilValue, R_NilValue, R_NilValue}};
  return run(data, catch_warnings);
}

Outcome call(SEXP (*fn)(SEXP, SEXP), SEXP a, SEXP b, bool catch_warnings) {
  CallData data{2, reinterpret_cast<void*>(fn), {a, b, R_NilValue, R_NilValue}};
  return run(data, catch_warnings);
}

Outcome call(SEXP (*fn)(SEXP, SEXP, SEXP, SEXP), SEXP a, SEXP b, SEXP c, SEXP d, bool catch_warnings) {
  CallData data{4, reinterpret_cast<void*>(fn), {a, b, c, d}};
  return run(data, catch_warnings);
}

void finding(const std::string& what) {
  std::fprintf(stderr, "\n==== quorvel fuzz finding: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// 32-bit FNV-1a; the multiplication is meant to wrap modulo 2^32.
uint32_t hash(const uint8_t* data, std::size_t size) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

namespace {

void check_channel(SEXP m, int nrow, int ncol) {
  if (TYPEOF(m) != REALSXP || !Rf_isMatrix(m) || Rf_nrows(m) != nrow || Rf_ncols(m) != ncol)
    finding("a channel of another shape than the first");
  const double* v = REAL(m);
  for (R_xlen_t i = 0; i < Rf_xlength(m); ++i) {
    const double b = v[i] * 255;
    // Written as a negation so that NaN fails as well, and placed first so that the cast to long
    // sees only 0..255. A value of 0.5 gives 127.5, which truncates to 127 and is reported.
    if (!(b >= 0 && b <= 255) || b != double(long(b))) finding("a channel value that is no byte / 255");
  }
}

}  // namespace

void check_image_value(SEXP value) {
  if (Rf_inherits(value, "indexmap")) {
    SEXP map = element(value, "map"), palette = element(value, "palette");
    if (TYPEOF(map) != INTSXP || !Rf_isMatrix(map)) finding("indexmap without an integer map");
    const R_xlen_t colours = Rf_xlength(element(palette, "red"));
    if (colours > 256) finding("a palette of more than 256 entries");
    for (const char* c : {"green", "blue"})
      if (Rf_xlength(element(palette, c)) != colours) finding("palette vectors of unequal length");
    // NA_INTEGER is the smallest int, so the lower bound also rejects NA.
    for (R_xlen_t i = 0; i < Rf_xlength(map); ++i)
      if (INTEGER(map)[i] < 1 || INTEGER(map)[i] > 256) finding("a map value outside 1..256");
  } else if (Rf_inherits(value, "greymap")) {
    SEXP grey = element(value, "grey");
    if (!Rf_isMatrix(grey)) finding("greymap without a grey matrix");
    // Compared with its own dimensions, the matrix passes the shape test by construction; what is
    // tested is the double type and the values.
    check_channel(grey, Rf_nrows(grey), Rf_ncols(grey));
  } else if (Rf_inherits(value, "rgbmap")) {
    SEXP red = element(value, "red");
    if (!Rf_isMatrix(red)) finding("rgbmap without a red matrix");
    for (const char* c : {"red", "green", "blue"}) check_channel(element(value, c), Rf_nrows(red), Rf_ncols(red));
  } else {
    finding("a reader returned no image value");
  }
}

void check_tables_and_markers(SEXP tables, SEXP marker) {
  if (TYPEOF(tables) != VECSXP || Rf_xlength(tables) > 2) finding("tables is no list of at most two");
  for (R_xlen_t t = 0; t < Rf_xlength(tables); ++t) {
    SEXP table = VECTOR_ELT(tables, t);
    if (TYPEOF(table) != INTSXP || !Rf_isMatrix(table) || Rf_nrows(table) != 8 || Rf_ncols(table) != 8)
      finding("a table that is no 8 x 8 integer matrix");
  }
  if (marker == R_NilValue) return;
  SEXP names = Rf_getAttrib(marker, R_NamesSymbol);
  // The type of `names` is settled here, before the loop below reads its strings.
  if (TYPEOF(marker) != STRSXP || Rf_xlength(marker) < 1 || Rf_xlength(marker) > 20 || TYPEOF(names) != STRSXP ||
      Rf_xlength(names) != Rf_xlength(marker))
    finding("marker is no named character vector of 1 to 20");
  for (R_xlen_t i = 0; i < Rf_xlength(names); ++i) {
    const char* n = R_CHAR(STRING_ELT(names, i));
    if (std::strcmp(n, "COM") != 0 && std::strncmp(n, "APP", 3) != 0) finding(std::string("a marker named ") + n);
  }
}

uint64_t jpeg_declared_pixels(const uint8_t* data, std::size_t size) {
  // Skips the two bytes of the start marker without checking them.
  std::size_t at = 2;
  // Four bytes must remain: 0xFF, the marker code and the two-byte length.
  while (at + 4 <= size) {
    if (data[at] != 0xFF) {  // libjpeg skips junk before a marker
      ++at;
      continue;
    }
    const uint8_t marker = data[at + 1];
    // Advancing by one lets the second 0xFF of a pair begin the real marker.
    if (marker == 0xFF || marker == 0x00) {  // a fill byte, or no marker at all
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {  // markers without a length
      at += 2;
      continue;
    }
    const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
    // C4, C8 and CC lie in the frame range but are not frame headers.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > size) return 0;
      // Big-endian, after the length and a precision byte. Heights 01 00 and widths 02 00 give 256
      // × 512 = 131072, above max_fuzzed_pixels (65536).
      const uint64_t height = uint64_t(data[at + 5]) << 8 | data[at + 6];
      const uint64_t width = uint64_t(data[at + 7]) << 8 | data[at + 8];
      return width * height;
    }
    // Entropy-coded data follows a scan header, so the walk stops there. A length below 2 cannot
    // cover its own two bytes.
    if (marker == 0xDA || length < 2) return 0;
    // The length counts itself but not the marker: FF E0 00 10 at offset 2 moves on by 2 + 16, to
    // 20.
    at += 2 + length;
  }
  return 0;
}

// The elements must already be protected, since the allocations here can trigger a collection.
SEXP named_list(const std::vector<std::pair<const char*, SEXP>>& elements) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, R_xlen_t(elements.size())));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, R_xlen_t(elements.size())));
  for (std::size_t i = 0; i < elements.size(); ++i) {
    SET_VECTOR_ELT(list, R_xlen_t(i), elements[i].second);
    SET_STRING_ELT(names, R_xlen_t(i), Rf_mkChar(elements[i].first));
  }
  Rf_setAttrib(list, R_NamesSymbol, names);
  UNPROTECT(2);
  return list;
}

// The first match wins. An element stored as NULL looks the same as an absent one.
SEXP element(SEXP list, const char* name) {
  if (TYPEOF(list) != VECSXP) return R_NilValue;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;
  for (R_xlen_t i = 0; i < Rf_xlength(names) && i < Rf_xlength(list); ++i)
    if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return R_NilValue;
}

void read_jpeg_input(const uint8_t* data, std::size_t size, SEXP (*reader)(SEXP, SEXP), const char* name,
                     void (*check)(SEXP value, SEXP filename)) {
  if (jpeg_declared_pixels(data, size) > max_fuzzed_pixels) return;
  const std::string path = scratch_dir() + "/in.jpg";
  write_file(path, data, size);
  const uint32_t choice = hash(data, size);
  // Taken after the input file is written and closed, so the comparison at the end covers the
  // reader and `check`, whether the call succeeded or was refused.
  const int fd = lowest_free_fd();
  SEXP filename = PROTECT(Rf_mkString(path.c_str()));
  SEXP flag = PROTECT(Rf_ScalarLogical(choice & 1 ? TRUE : FALSE));
  // Bit 0 sets the flag and bit 1 the warning mode. Empty input hashes to 2166136261, whose low
  // bits are 01: flag TRUE, warnings not caught.
  const Outcome out = call(reader, filename, flag, (choice & 2) != 0);
  if (out.ok) {
    check(PROTECT(out.value), filename);
    UNPROTECT(1);
  }
  UNPROTECT(2);
  if (lowest_free_fd() != fd) finding(std::string(name) + " left a file descriptor open");
}

}  // namespace fuzz
