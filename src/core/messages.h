// Error texts shared by several entry-point families.
#pragma once

namespace quorvel::msg {

inline constexpr const char* not_a_matrix = "M must be a matrix";
inline constexpr const char* window_not_integer = "window size must be integer value";
// Tested before parity, so a window of 4 on a 3 × 3 matrix gets this text.
inline constexpr const char* window_too_big = "window must not be bigger than (image) matrix";
inline constexpr const char* window_even = "only odd window size allowed";
// Reached by negative odd sizes such as -1, since 0 and -2 already fail as even.
inline constexpr const char* window_below_one = "window size must be at least 1";
inline constexpr const char* window_na = "window size must not be NA";
inline constexpr const char* invalid_spline_degree = "Invalid spline degree\n";

}  // namespace quorvel::msg
