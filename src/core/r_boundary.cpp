/*
 * Reports refused scratch memory as an error naming the entry point.
 */
#include "core/r_boundary.h"

namespace quorvel {

void fail_out_of_memory(const char* entry_point) {
  fail(std::string(entry_point) + ": not enough memory for its working storage");
}

}  // namespace quorvel
