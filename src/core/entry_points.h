// The library's interface: every name it exports, once. The declarations in
// core/interface.h and core/image_values.h give the types; this table gives
// the kind of each name and, for the entry points R calls through .Call, the
// number of arguments. R's registration table (core/registration.cpp), which
// checks each declaration's arity against this one, the linker's export map
// (tools/entry-points --map) and the installed list that the tests read
// (inst/entry-points.txt, tools/entry-points --table) are all made from it.
//
//   CALL(name, arity)     called from R through .Call
//   NATIVE(name)          native arguments, called inside the library
//   DATA(name)            a module record
//   ROUTINE(name, arity)  the package's own: registered for its R code, not
//                         exported (so not part of the library's interface)
//
// One entry per line: the tools read the table as text.
#pragma once

#define QUORVEL_ENTRY_POINTS(CALL, NATIVE, DATA, ROUTINE) \
  NATIVE(BicubicInterpolatedValue)               \
  CALL(scale_bicubic, 3)                         \
  CALL(scale_bicubic2, 5)                        \
  CALL(bspline_coefficients, 2)                  \
  NATIVE(InterpolatedValue)                      \
  CALL(scale_b, 5)                               \
  CALL(scale_bw, 5)                              \
  CALL(scale_b2, 7)                              \
  CALL(rotate, 4)                                \
  CALL(rotate_2, 7)                              \
  CALL(rotate_3, 8)                              \
  CALL(scale_phase, 3)                           \
  CALL(median_filter, 2)                         \
  CALL(order_filter, 3)                          \
  CALL(max_filter, 2)                            \
  CALL(minmax_filter, 3)                         \
  CALL(m_median_filter, 3)                       \
  CALL(binomial_filter2, 2)                      \
  CALL(average_filter, 2)                        \
  CALL(sobel_filter, 2)                          \
  CALL(gen_filter, 3)                            \
  CALL(gen_filter1, 3)                           \
  CALL(local_variance, 2)                        \
  NATIVE(putShort)                               \
  NATIVE(putLong)                                \
  NATIVE(getByte)                                \
  NATIVE(getShort)                               \
  NATIVE(getLong)                                \
  CALL(scale_sinc, 3)                            \
  NATIVE(bmp_do_read)                            \
  CALL(bmp_read_rgb, 1)                          \
  CALL(bmp_write_rgb, 4)                         \
  NATIVE(jpeg_getc)                              \
  NATIVE(jpeg_handle_marker)                     \
  NATIVE(jpeg_do_read)                           \
  CALL(jpeg_read_rgb, 2)                         \
  CALL(jpeg_read_coeff, 2)                       \
  CALL(jpeg_write_rgb_dct, 6)                    \
  NATIVE(simplefactor)                           \
  NATIVE(gcd)                                    \
  NATIVE(lcmpos)                                 \
  NATIVE(jpegmcudimension)                       \
  CALL(write_jpeg_dct, 4)                        \
  NATIVE(png_do_read)                            \
  CALL(png_read_rgb, 1)                          \
  NATIVE(debugprintpngglobal)                    \
  NATIVE(writePNGglobal)                         \
  CALL(makePNGglobal, 3)                         \
  NATIVE(getListElement)                         \
  NATIVE(check_overwrite)                        \
  CALL(block, 3)                                 \
  DATA(bmp_global)                               \
  DATA(jpeg_global)                              \
  DATA(png_global)                               \
  ROUTINE(set_threads, 1)                        \
  ROUTINE(stop_threads, 0)                       \
  ROUTINE(set_png_compression, 1)
