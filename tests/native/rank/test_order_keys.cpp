// Doubles as integer keys in the numeric order.
#include "filters/rank.h"
#include "filters/rank/order_keys.h"
#include "tests/native/rank/support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

namespace quorvel {
namespace {

using namespace rank_test;

// Each key must be strictly below the next, so -0.0 has to sort under 0.0 although the two doubles
// compare equal. The way back is compared by bits, because == would accept a zero of the wrong
// sign.
TEST(RankFilters, OrderKeysFollowTheNumericOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double ascending[] = {-inf, -1e308, -1.0, -DBL_MIN, -4.9e-324, -0.0, 0.0, 4.9e-324, DBL_MIN, 1.0, 1e308, inf};
  for (std::size_t i = 0; i + 1 < sizeof ascending / sizeof *ascending; ++i) {
    EXPECT_LT(order_key(ascending[i]), order_key(ascending[i + 1])) << ascending[i];
    EXPECT_TRUE(same_bits(key_value(order_key(ascending[i])), ascending[i]));
  }
}

}  // namespace
}  // namespace quorvel
