// write_jpeg_dct: a dctmap written back to a JPEG file without a pixel
// step, so that its coefficients survive exactly. The map carries no
// sampling factors; they are inferred from the block counts.
#include "codecs/jpeg/encode.h"
#include "codecs/jpeg/values.h"
#include "core/file_name.h"
#include "core/image_values.h"
#include "core/interface.h"
#include "core/matrix_frame.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace quorvel;
using namespace quorvel::jpeg;

namespace {

struct Component {
  const int* data;
  int bw;  // blocks across
  int bh;  // blocks down
  int h;   // sampling factors
  int v;
};

struct DctImage {
  int width;
  int height;
  int count;
  Component component[3];
  UINT16 tables[2][64];  // natural order
  int table_count;
};

// An integer array of dim (8, 8, bw, bh); its values are checked once the
// sampling is known (check_codable).
Component coefficient_array(SEXP map, const char* name) {
  const std::string what = std::string("map$") + name;
  SEXP a = getListElement(map, name);
  if (a == nullptr) fail(what + " is missing");
  SEXP dim = Rf_getAttrib(a, R_DimSymbol);
  if (TYPEOF(a) != INTSXP || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 4 || INTEGER(dim)[0] != 8 ||
      INTEGER(dim)[1] != 8)
    fail(what + " must be an integer array of dim (8, 8, blocks across, blocks down)");
  Component c{INTEGER(a), INTEGER(dim)[2], INTEGER(dim)[3], 1, 1};
  if (c.bw < 1 || c.bh < 1) fail(what + " holds no blocks");
  const R_xlen_t n = Rf_xlength(a);
  // In doubles: a forged dim attribute must not overflow the product.
  if (double(n) != 64.0 * c.bw * c.bh) fail(what + " has another length than its dim attribute");
  return c;
}

void read_table(SEXP tables, const char* name, int number, UINT16* out) {
  const std::string what = std::string("map$tables$") + name;
  SEXP t = getListElement(tables, name);
  if (t == nullptr) fail(what + " is missing");
  if (TYPEOF(t) != INTSXP || Rf_xlength(t) < 64) fail(what + " must be an integer 8 x 8 table");
  const int* q = INTEGER(t);
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) out[8 * u + v] = UINT16(quantiser(q[u + 8 * v], number, u, v));
}

// Sampling factors from the block counts (the colour case), then the check
// that libjpeg, given these factors, derives exactly the map's block counts;
// it copies by its own counts, so any other map would be read out of bounds.
void infer_sampling(DctImage& image) {
  Component* c = image.component;
  if (image.count == 3) {
    int fh[3], fv[3];
    for (int k = 0; k < 3; ++k) {
      fh[k] = simplefactor(image.width, c[k].bw);
      fv[k] = simplefactor(image.height, c[k].bh);
    }
    const int lh = jpegmcudimension(fh[0], fh[2], fh[1]);
    const int lv = jpegmcudimension(fv[0], fv[2], fv[1]);
    if (lh < 1 || lv < 1) fail("the block counts of map$Y, map$Cb and map$Cr imply no sampling factors");
    for (int k = 0; k < 3; ++k) {
      c[k].h = lh / fh[k];
      c[k].v = lv / fv[k];
    }
  }
  int hmax = 1, vmax = 1;
  for (int k = 0; k < image.count; ++k) {
    hmax = std::max(hmax, c[k].h);
    vmax = std::max(vmax, c[k].v);
  }
  static const char* const names[] = {"Y", "Cb", "Cr"};
  for (int k = 0; k < image.count; ++k) {
    const int64_t bw = (int64_t(image.width) * c[k].h + 8 * int64_t(hmax) - 1) / (8 * int64_t(hmax));
    const int64_t bh = (int64_t(image.height) * c[k].v + 8 * int64_t(vmax) - 1) / (8 * int64_t(vmax));
    if (bw != c[k].bw || bh != c[k].bh)
      fail("map$" + std::string(names[k]) + " has " + std::to_string(c[k].bw) + " x " + std::to_string(c[k].bh) +
           " blocks, but a " + std::to_string(image.width) + " x " + std::to_string(image.height) +
           " image with the sampling these block counts imply needs " + std::to_string(bw) + " x " +
           std::to_string(bh));
  }
}

// libjpeg writes every coefficient with the standard Huffman tables, which
// code AC values of up to 10 bits and DC differences of up to 11; it does
// not check, and a value beyond them turns the file into garbage. So every
// value is checked here, the DC terms as libjpeg codes them: each against
// the one coded before it in the same component (0 for the first), in the
// order of the scan (block rows for one component, MCU by MCU for three).
void check_codable(const DctImage& image) {
  static const char* const names[] = {"Y", "Cb", "Cr"};
  int hmax = 1, vmax = 1;
  for (int k = 0; k < image.count; ++k) {
    hmax = std::max(hmax, image.component[k].h);
    vmax = std::max(vmax, image.component[k].v);
  }
  for (int k = 0; k < image.count; ++k) {
    const Component& c = image.component[k];
    const auto where = [&](int u, int v, int bx, int by, int value) {
      return "map$" + std::string(names[k]) + "[" + std::to_string(u + 1) + ", " + std::to_string(v + 1) + ", " +
             std::to_string(bx + 1) + ", " + std::to_string(by + 1) + "] = " +
             (value == NA_INTEGER ? std::string("NA") : std::to_string(value));
    };
    for (int by = 0; by < c.bh; ++by)
      for (int bx = 0; bx < c.bw; ++bx) {
        const int* block = c.data + 64 * (index_t(by) * c.bw + bx);
        for (int m = 1; m < 64; ++m)
          if (block[m] < -1023 || block[m] > 1023)
            fail(where(m % 8, m / 8, bx, by, block[m]) + ": an AC coefficient must lie in -1023..1023");
      }
    // One component is coded block row by block row; three are interleaved,
    // MCU by MCU, each MCU holding v rows of h blocks of the component.
    const int h = image.count == 1 ? 1 : c.h, v = image.count == 1 ? 1 : c.v;
    const int mcus_across = image.count == 1 ? c.bw : int((int64_t(image.width) + 8 * hmax - 1) / (8 * hmax));
    const int mcus_down = image.count == 1 ? c.bh : int((int64_t(image.height) + 8 * vmax - 1) / (8 * vmax));
    int64_t previous = 0;
    for (int my = 0; my < mcus_down; ++my)
      for (int mx = 0; mx < mcus_across; ++mx)
        for (int yy = 0; yy < v; ++yy)
          for (int xx = 0; xx < h; ++xx) {
            const int bx = mx * h + xx, by = my * v + yy;
            if (bx >= c.bw || by >= c.bh) continue;  // libjpeg's padding blocks repeat the DC
            const int dc = c.data[64 * (index_t(by) * c.bw + bx)];
            if (dc == NA_INTEGER || dc - previous < -2047 || dc - previous > 2047)
              fail(where(0, 0, bx, by, dc) + ": a DC coefficient must lie within 2047 of the one coded before it (" +
                   std::to_string(previous) + ")");
            // libjpeg keeps a coefficient in 16 bits: steps within 2047 can
            // still carry a DC term beyond them, which would wrap.
            if (dc < -32768 || dc > 32767)
              fail(where(0, 0, bx, by, dc) + ": a DC coefficient must lie in -32768..32767");
            previous = dc;
          }
  }
}

DctImage read_map(SEXP map, bool grey) {
  DctImage image{};
  image.count = grey ? 1 : 3;
  image.table_count = grey ? 1 : 2;
  image.component[0] = coefficient_array(map, "Y");
  if (!grey) {
    image.component[1] = coefficient_array(map, "Cb");
    image.component[2] = coefficient_array(map, "Cr");
  }
  SEXP size = getListElement(map, "spatial.dim");
  if (size == nullptr) fail("map$spatial.dim is missing");
  if (TYPEOF(size) != INTSXP || Rf_xlength(size) < 2)
    fail("map$spatial.dim must be an integer vector holding the image width and height");
  image.width = INTEGER(size)[0];
  image.height = INTEGER(size)[1];
  if (image.width == NA_INTEGER || image.height == NA_INTEGER || image.width < 1 || image.height < 1)
    fail("map$spatial.dim must hold a positive width and height");
  SEXP tables = getListElement(map, "tables");
  if (tables == nullptr) fail("map$tables is missing");
  if (TYPEOF(tables) != VECSXP) fail("map$tables must be a list");
  read_table(tables, "luminance", 1, image.tables[0]);
  if (!grey) read_table(tables, "chrominance", 2, image.tables[1]);
  infer_sampling(image);
  check_codable(image);
  return image;
}

// ---- the guarded steps ------------------------------------------------------

struct HeaderStep {
  j_compress_ptr cinfo;
  const DctImage* image;
  const Comment* comments;
  std::size_t comment_count;
  jvirt_barray_ptr* arrays;
};

void write_header(HeaderStep& s) {
  j_compress_ptr cinfo = s.cinfo;
  const DctImage& image = *s.image;
  cinfo->image_width = JDIMENSION(image.width);
  cinfo->image_height = JDIMENSION(image.height);
  cinfo->input_components = image.count;
  cinfo->in_color_space = image.count == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
  jpeg_set_defaults(cinfo);
  for (int k = 0; k < image.count; ++k) {
    jpeg_component_info* comp = &cinfo->comp_info[k];
    comp->component_id = k;
    comp->quant_tbl_no = k == 0 ? 0 : 1;
    comp->h_samp_factor = image.component[k].h;
    comp->v_samp_factor = image.component[k].v;
  }
  s.arrays = static_cast<jvirt_barray_ptr*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof(jvirt_barray_ptr) * std::size_t(image.count)));
  for (int k = 0; k < image.count; ++k) {
    const Component& c = image.component[k];
    jpeg_component_info* comp = &cinfo->comp_info[k];
    comp->width_in_blocks = JDIMENSION(c.bw);
    comp->height_in_blocks = JDIMENSION(c.bh);
    // Whole MCUs, as the coefficient controller reads them.
    const JDIMENSION across = JDIMENSION((c.bw + c.h - 1) / c.h * c.h);
    const JDIMENSION down = JDIMENSION((c.bh + c.v - 1) / c.v * c.v);
    s.arrays[k] = (*cinfo->mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, TRUE,
                                                      across, down, JDIMENSION(c.v));
  }
  jpeg_write_coefficients(cinfo, s.arrays);
  for (std::size_t i = 0; i < s.comment_count; ++i)
    jpeg_write_marker(cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(s.comments[i].text),
                      static_cast<unsigned int>(s.comments[i].length));
  // The tables go out with the frame header in jpeg_finish_compress.
  for (int t = 0; t < image.table_count; ++t) {
    if (cinfo->quant_tbl_ptrs[t] == nullptr)
      cinfo->quant_tbl_ptrs[t] = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(cinfo));
    for (int m = 0; m < 64; ++m) cinfo->quant_tbl_ptrs[t]->quantval[m] = image.tables[t][m];
  }
  for (int t = image.table_count; t < NUM_QUANT_TBLS; ++t) cinfo->quant_tbl_ptrs[t] = nullptr;
}

struct BlocksStep {
  j_compress_ptr cinfo;
  const DctImage* image;
  jvirt_barray_ptr* arrays;
};

void copy_blocks(BlocksStep& s) {
  for (int k = 0; k < s.image->count; ++k) {
    const Component& c = s.image->component[k];
    const int* in = c.data;
    for (int by = 0; by < c.bh; ++by) {
      JBLOCKARRAY row = (*s.cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(s.cinfo), s.arrays[k],
                                                            JDIMENSION(by), 1, TRUE);
      for (int bx = 0; bx < c.bw; ++bx, in += 64) {
        JCOEF* block = row[0][bx];
        for (int u = 0; u < 8; ++u)
          for (int v = 0; v < 8; ++v) block[8 * u + v] = JCOEF(in[u + 8 * v]);
      }
    }
  }
}

void finish(jpeg_compress_struct& cinfo) { jpeg_finish_compress(&cinfo); }

}  // namespace

SEXP write_jpeg_dct(SEXP filename, SEXP map, SEXP overwrite, SEXP grey) {
  QUORVEL_BEGIN
  const std::string path_text = file_name(filename);
  const char* path = path_text.c_str();
  const bool is_grey = cpp11::safe[Rf_asLogical](grey) != FALSE;
  check_overwrite(path, overwrite);
  const DctImage image = read_map(map, is_grey);
  const std::vector<Comment> comments = comments_of(map);

  Encoder encoder(path, "open outputfile failed\n", overwrite_permitted(overwrite));
  HeaderStep header{encoder.cinfo(), &image, comments.data(), comments.size(), nullptr};
  encoder.run(write_header, header);
  for (int k = 0; k < image.count; ++k) {
    const jpeg_component_info& comp = encoder.cinfo()->comp_info[k];
    if (comp.width_in_blocks != JDIMENSION(image.component[k].bw) ||
        comp.height_in_blocks != JDIMENSION(image.component[k].bh))
      fail(std::string("cannot write ") + path + ": libjpeg derived other block counts than the map's");
  }
  BlocksStep blocks{encoder.cinfo(), &image, header.arrays};
  encoder.run(copy_blocks, blocks);
  encoder.run(finish, *encoder.cinfo());
  encoder.commit();
  return map;
  QUORVEL_END
}
