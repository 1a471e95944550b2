// Every function the library exports, by family. The entry points are called
// from R through .Call; the routines with native arguments are exported for
// use inside the library. core/entry_points.h lists them all with their kind
// and arity; core/registration.cpp registers the .Call entries.
// The data records and the list and file guards are declared with their types
// in core/image_values.h.
#pragma once

#include "core/image_values.h"
#include "core/r_boundary.h"

#include <cstdint>
#include <cstdio>

// ---- resampling and geometric distortion ------------------------------------
QUORVEL_EXPORT SEXP bspline_coefficients(SEXP image, SEXP degree);
QUORVEL_EXPORT double InterpolatedValue(SEXP coefficients, int width, int height, double x, double y, int degree);
QUORVEL_EXPORT SEXP scale_b(SEXP M, SEXP coefficients, SEXP size, SEXP degree, SEXP sd);
QUORVEL_EXPORT SEXP scale_bw(SEXP M, SEXP coefficients, SEXP step, SEXP degree, SEXP sd);
QUORVEL_EXPORT SEXP scale_b2(SEXP M, SEXP coefficients, SEXP size, SEXP degree, SEXP sd, SEXP row_mask,
                             SEXP col_mask);
QUORVEL_EXPORT SEXP scale_phase(SEXP M, SEXP coefficients, SEXP degree);
QUORVEL_EXPORT SEXP rotate(SEXP M, SEXP coefficients, SEXP angle, SEXP degree);
QUORVEL_EXPORT SEXP rotate_2(SEXP M, SEXP coefficients, SEXP angle, SEXP degree, SEXP sd, SEXP row_mask,
                             SEXP col_mask);
QUORVEL_EXPORT SEXP rotate_3(SEXP M, SEXP coefficients, SEXP angle, SEXP degree, SEXP sd, SEXP row_mask,
                             SEXP col_mask, SEXP ratio);
QUORVEL_EXPORT double BicubicInterpolatedValue(SEXP image, int width, int height, double x, double y);
QUORVEL_EXPORT SEXP scale_bicubic(SEXP image, SEXP size, SEXP sd);
QUORVEL_EXPORT SEXP scale_bicubic2(SEXP image, SEXP size, SEXP sd, SEXP row_mask, SEXP col_mask);
QUORVEL_EXPORT SEXP scale_sinc(SEXP image, SEXP size, SEXP taps);

// ---- neighbourhood and block operations -------------------------------------
QUORVEL_EXPORT SEXP median_filter(SEXP M, SEXP w);
QUORVEL_EXPORT SEXP order_filter(SEXP M, SEXP w, SEXP k);
QUORVEL_EXPORT SEXP max_filter(SEXP M, SEXP w);
QUORVEL_EXPORT SEXP minmax_filter(SEXP M, SEXP w, SEXP k);
QUORVEL_EXPORT SEXP m_median_filter(SEXP M, SEXP w, SEXP form);
QUORVEL_EXPORT SEXP binomial_filter2(SEXP M, SEXP w);
QUORVEL_EXPORT SEXP average_filter(SEXP M, SEXP w);
QUORVEL_EXPORT SEXP sobel_filter(SEXP M, SEXP direction);
QUORVEL_EXPORT SEXP gen_filter(SEXP M, SEXP size, SEXP coefficients);
QUORVEL_EXPORT SEXP gen_filter1(SEXP M, SEXP size, SEXP coefficients);
QUORVEL_EXPORT SEXP local_variance(SEXP M, SEXP w);
QUORVEL_EXPORT SEXP block(SEXP M, SEXP dimensions, SEXP overlap);

// ---- JPEG codec ----------------------------------------------------------------
// The record jpeg_global is declared in codecs/jpeg/jpeg_global.h.
struct jpeg_decompress_struct;
QUORVEL_EXPORT int jpeg_do_read(const char* path, int flags);
QUORVEL_EXPORT int jpeg_handle_marker(struct jpeg_decompress_struct* cinfo);
QUORVEL_EXPORT int jpeg_getc(struct jpeg_decompress_struct* cinfo);
QUORVEL_EXPORT SEXP jpeg_read_rgb(SEXP filename, SEXP fancy);
QUORVEL_EXPORT SEXP jpeg_read_coeff(SEXP filename, SEXP dequantise);
QUORVEL_EXPORT SEXP jpeg_write_rgb_dct(SEXP map, SEXP filename, SEXP quality, SEXP overwrite, SEXP dct,
                                       SEXP grey);
QUORVEL_EXPORT int32_t simplefactor(int32_t a, int32_t b);
QUORVEL_EXPORT int32_t gcd(int32_t a, int32_t b);
QUORVEL_EXPORT int32_t lcmpos(int32_t a, int32_t b);
QUORVEL_EXPORT int32_t jpegmcudimension(int32_t p, int32_t q, int32_t r);
QUORVEL_EXPORT SEXP write_jpeg_dct(SEXP filename, SEXP map, SEXP overwrite, SEXP grey);

// ---- BMP and PNG codecs -------------------------------------------------------
QUORVEL_EXPORT SEXP bmp_read_rgb(SEXP filename);
QUORVEL_EXPORT void bmp_do_read(const char* path);
QUORVEL_EXPORT int getByte(std::FILE* stream);
QUORVEL_EXPORT int getShort(std::FILE* stream);
QUORVEL_EXPORT int32_t getLong(std::FILE* stream);
QUORVEL_EXPORT SEXP bmp_write_rgb(SEXP image, SEXP filename, SEXP overwrite, SEXP indexed);
// 0 when written, -1 when the stream refused a byte.
QUORVEL_EXPORT int putShort(int16_t value, std::FILE* stream);
QUORVEL_EXPORT int putLong(int32_t value, std::FILE* stream);
QUORVEL_EXPORT SEXP png_read_rgb(SEXP filename);
QUORVEL_EXPORT void png_do_read(const char* path);
QUORVEL_EXPORT SEXP makePNGglobal(SEXP image, SEXP filename, SEXP overwrite);
// 0 when png_global was written to `path`, 1 when it was not.
QUORVEL_EXPORT int writePNGglobal(const char* path, SEXP overwrite);
QUORVEL_EXPORT void debugprintpngglobal();

// ---- R's registration hook ---------------------------------------------------
QUORVEL_EXPORT void R_init_Quorvel(DllInfo* dll);
