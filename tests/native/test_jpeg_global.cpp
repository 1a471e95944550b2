/*
 * Pins the memory layout of jpeg_record by walking a running offset through its fields in order,
 * then compares the declared types of selected fields.
 */
#include "codecs/jpeg/jpeg_global.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

namespace {

TEST(JpegRecord, FieldOrderAndTypesAreTheExportedLayout) {
  const std::size_t p = sizeof(void*);
  std::size_t at = 0;
  EXPECT_EQ(offsetof(jpeg_record, pixels), at);
  at += p;
  EXPECT_EQ(offsetof(jpeg_record, width), at);
  EXPECT_EQ(offsetof(jpeg_record, height), at + 4);
  at += 8;
  EXPECT_EQ(offsetof(jpeg_record, marker_text), at);
  at += 20 * p;
  EXPECT_EQ(offsetof(jpeg_record, marker_name), at);
  at += 20 * p;
  EXPECT_EQ(offsetof(jpeg_record, marker_count), at);
  at += 4;
  // Rounds up to the next multiple of the pointer size. With 8-byte pointers the marker count ends
  // at 340, so the coefficient pointers start at 344 and the whole record takes 912 bytes.
  at = (at + p - 1) / p * p;  // the coefficient pointers are aligned
  EXPECT_EQ(offsetof(jpeg_record, coef), at);
  at += 3 * p;
  EXPECT_EQ(offsetof(jpeg_record, blocks_wide), at);
  at += 12;
  EXPECT_EQ(offsetof(jpeg_record, blocks_high), at);
  at += 12;
  EXPECT_EQ(offsetof(jpeg_record, components), at);
  at += 4;
  EXPECT_EQ(offsetof(jpeg_record, qtable), at);
  at += 2 * 64 * 4;
  EXPECT_EQ(offsetof(jpeg_record, qtable_count), at);
  at += 4;
  EXPECT_EQ(sizeof(jpeg_record), (at + p - 1) / p * p);

  // Offsets cannot tell apart types of equal size, such as signed and unsigned, so the types are
  // compared too. The extra parentheses keep the commas in the template arguments from splitting
  // the macro's argument.
  EXPECT_TRUE((std::is_same<decltype(jpeg_record::pixels), unsigned char*>::value));
  EXPECT_TRUE((std::is_same<decltype(jpeg_record::marker_text), char* [20]>::value));
  EXPECT_TRUE((std::is_same<decltype(jpeg_record::marker_name), char* [20]>::value));
  EXPECT_TRUE((std::is_same<decltype(jpeg_record::coef), int32_t* [3]>::value));
  EXPECT_TRUE((std::is_same<decltype(jpeg_record::blocks_wide), int32_t[3]>::value));
  EXPECT_TRUE((std::is_same<decltype(jpeg_record::qtable), int32_t[2][64]>::value));
  EXPECT_TRUE((std::is_same<decltype(jpeg_record::qtable_count), int32_t>::value));
}

}  // namespace
