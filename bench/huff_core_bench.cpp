// Micro benchmark of the sequential Huffman decoder alone: the first scan of
// a sequential Huffman JPEG decoded from memory MCU by MCU, through the entry
// the scan loop uses (qel_jpegdec_decode_mcus, runs of up to 8 MCUs, the
// restart step between intervals), with nothing transformed or placed.
//
//   qel_huff_core_bench [--mode N] [--scale N] [--iterations K] FILE...
//
//   --mode N        transform mode the coefficients are stored for (default 1:
//                   quantized, natural order; 0: dequantized; 7, 8, 9: scan order)
//   --scale N       output edge of a block (default 8); 1 with mode 1 follows
//                   only the positions of the AC coefficients (the DC alone is
//                   needed)
//   --iterations K  timed passes over every file (default 10; 0: set up only)
//
// FILE: baseline or extended sequential Huffman (SOF0, SOF1); its first scan
// is decoded, all components interleaved or one alone. Each file is decoded
// once untimed, then K times; printed per file: the MCUs and coded bytes of
// the scan, ns per MCU, MB/s of coded data and a checksum of the DC values
// and extents (the DC values alone at --scale 1 in mode 1; equal between
// builds that decode alike). Wall-clock figures
// need an idle machine; instruction counts do not:
//
//   ir() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 |
//          sed -n 's/.*Collected : //p'; }
//   echo $(( $(ir B/bench/qel_huff_core_bench --iterations 2 F) -
//            $(ir B/bench/qel_huff_core_bench --iterations 1 F) ))   # per pass
//
// The quantizers are all 1: the work does not depend on their values.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "alloc.h"
#include "entropy_source.h"
#include "huffman.h"
#include "tables.h"

namespace {

struct Options {
    int mode = 1;
    int scale = 8;
    int iterations = 10;
    std::vector<std::string> files;
};

bool parse_args(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](int *v) {
            if (i + 1 >= argc) return false;
            char *end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 0 || n > 1000000) return false;
            *v = int(n);
            return true;
        };
        if (a == "--mode") {
            if (!value(&o->mode) || o->mode > 14) return false;
        } else if (a == "--scale") {
            if (!value(&o->scale) || o->scale < 1 || o->scale > 16) return false;
        } else if (a == "--iterations") {
            if (!value(&o->iterations)) return false;
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            o->files.push_back(a);
        }
    }
    return !o->files.empty();
}

// The handle of one scan, set up from the file's segments as the decoder
// would for its first scan.
class ScanSetup {
  public:
    ScanSetup() {
        s = static_cast<MJpegDecodeContext *>(qel_mallocz(sizeof(MJpegDecodeContext)));
        if (!s) return;
        for (int t = 0; t < 4; ++t) {
            s->dc_derived_tbls[t] = static_cast<d_derived_tbl *>(qel_mallocz(sizeof(d_derived_tbl)));
            s->ac_derived_tbls[t] = static_cast<d_derived_ac_tbl *>(qel_mallocz(sizeof(d_derived_ac_tbl)));
            s->dc_huff_tbl_ptrs[t] = static_cast<HuffTable *>(qel_mallocz(sizeof(HuffTable)));
            s->ac_huff_tbl_ptrs[t] = static_cast<HuffTable *>(qel_mallocz(sizeof(HuffTable)));
        }
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 64; ++i) s->quant_matrixes[t][i] = 1;
    }
    ~ScanSetup() {
        if (!s) return;
        for (int t = 0; t < 4; ++t) {
            qel_free(s->dc_derived_tbls[t]);
            qel_free(s->ac_derived_tbls[t]);
            qel_free(s->dc_huff_tbl_ptrs[t]);
            qel_free(s->ac_huff_tbl_ptrs[t]);
        }
        qel_free(s);
    }
    ScanSetup(const ScanSetup &) = delete;
    ScanSetup &operator=(const ScanSetup &) = delete;

    // Reads the segments up to the first scan; false with a message when the
    // stream is not one this benchmark takes.
    bool read(const std::vector<uint8_t> &f, std::string *why) {
        if (!s) return fail(why, "out of memory");
        if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return fail(why, "no SOI");
        size_t p = 2;
        bool have_frame = false;
        while (p + 4 <= f.size()) {
            if (f[p] != 0xFF) return fail(why, "garbage between segments");
            const uint8_t m = f[p + 1];
            if (m == 0xFF) {
                ++p;
                continue;
            }
            const size_t len = (size_t(f[p + 2]) << 8) | f[p + 3];
            const uint8_t *seg = f.data() + p + 4;
            if (len < 2 || p + 2 + len > f.size()) return fail(why, "segment past the end");
            const size_t n = len - 2;
            if (m == 0xC4) {
                if (!read_dht(seg, n)) return fail(why, "bad DHT");
            } else if (m == 0xDD) {
                if (n < 2) return fail(why, "bad DRI");
                s->restart_interval = (seg[0] << 8) | seg[1];
            } else if (m == 0xC0 || m == 0xC1) {
                if (!read_sof(seg, n)) return fail(why, "bad frame header");
                have_frame = true;
            } else if ((m >= 0xC2 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)) {
                return fail(why, "not a sequential Huffman frame");
            } else if (m == 0xDA) {
                if (!have_frame || !read_sos(seg, n)) return fail(why, "bad scan header");
                data = f.data() + p + 2 + len;
                data_size = f.size() - (p + 2 + len);
                return true;
            }
            p += 2 + len;
        }
        return fail(why, "no scan");
    }

    MJpegDecodeContext *s = nullptr;
    const uint8_t *data = nullptr;
    size_t data_size = 0;
    int mcus = 0;

  private:
    static bool fail(std::string *why, const char *msg) {
        *why = msg;
        return false;
    }

    bool read_dht(const uint8_t *p, size_t n) {
        while (n >= 17) {
            const int tc = p[0] >> 4, th = p[0] & 15;
            if (tc > 1 || th > 3) return false;
            HuffTable *t = tc ? s->ac_huff_tbl_ptrs[th] : s->dc_huff_tbl_ptrs[th];
            std::memset(t, 0, sizeof(*t));
            size_t count = 0;
            for (int l = 1; l <= 16; ++l) count += (t->code_counts[l] = p[l]);
            if (count > 256 || n < 17 + count) return false;
            std::memcpy(t->symbols, p + 17, count);
            p += 17 + count;
            n -= 17 + count;
        }
        return n == 0;
    }

    bool read_sof(const uint8_t *p, size_t n) {
        if (n < 6) return false;
        s->bits = p[0];
        height_ = (p[1] << 8) | p[2];
        width_ = (p[3] << 8) | p[4];
        s->nb_components = p[5];
        if (s->nb_components < 1 || s->nb_components > 4 || n < 6 + 3 * size_t(s->nb_components)) return false;
        for (int c = 0; c < s->nb_components; ++c) {
            id_[c] = p[6 + 3 * c];
            h_[c] = p[7 + 3 * c] >> 4;
            v_[c] = p[7 + 3 * c] & 15;
            s->quant_index[c] = p[8 + 3 * c] & 3;
            if (h_[c] < 1 || v_[c] < 1) return false;
            hmax_ = h_[c] > hmax_ ? h_[c] : hmax_;
            vmax_ = v_[c] > vmax_ ? v_[c] : vmax_;
        }
        return width_ > 0 && height_ > 0;
    }

    bool read_sos(const uint8_t *p, size_t n) {
        if (n < 1) return false;
        const int ns = p[0];
        if (ns < 1 || ns > 4 || n < 1 + 2 * size_t(ns)) return false;
        s->comps_in_scan = ns;
        s->blocks_in_MCU = 0;
        for (int i = 0; i < ns; ++i) {
            int c = 0;
            while (c < s->nb_components && id_[c] != p[1 + 2 * i]) ++c;
            if (c == s->nb_components) return false;
            s->comp_index[i] = c;
            s->dc_tbl_no[i] = p[2 + 2 * i] >> 4;
            s->ac_tbl_no[i] = p[2 + 2 * i] & 15;
            const int blocks = ns > 1 ? h_[c] * v_[c] : 1;
            if (s->blocks_in_MCU + blocks > 10) return false;
            for (int b = 0; b < blocks; ++b) s->MCU_membership[s->blocks_in_MCU++] = c;
        }
        int mb_w, mb_h;
        if (ns > 1) {
            mb_w = (width_ + 8 * hmax_ - 1) / (8 * hmax_);
            mb_h = (height_ + 8 * vmax_ - 1) / (8 * vmax_);
        } else {
            const int c = s->comp_index[0];
            mb_w = ((width_ * h_[c] + hmax_ - 1) / hmax_ + 7) / 8;
            mb_h = ((height_ * v_[c] + vmax_ - 1) / vmax_ + 7) / 8;
        }
        mcus = mb_w * mb_h;
        return true;
    }

    int width_ = 0, height_ = 0, hmax_ = 1, vmax_ = 1;
    int id_[4] = {}, h_[4] = {}, v_[4] = {};
};

// One pass over the scan; the checksum of its DC values and extents, or -1
// when decoding failed.
int64_t decode_scan(const ScanSetup &setup) {
    MJpegDecodeContext *s = setup.s;
    qel_entropy_source_start(s, setup.data, int64_t(setup.data_size));
    s->unread_marker = 0;
    s->end_of_data = 0;
    s->next_restart_num = 0;
    if (qel_jpegdec_start_pass_huff_decoder(s) != 0) return -1;
    constexpr int kChunk = 8;
    alignas(32) int16_t coef[kChunk * 10][64];
    uint8_t extent[kChunk * 10];
    const int nb = s->blocks_in_MCU;
    // Where only the DC is needed, the extents depend on the path taken.
    const bool dc_only = qel_jpegdec_sequential_ac_way(s) == QEL_HUFF_AC_SKIP;
    uint64_t sum = 0;
    for (int m = 0; m < setup.mcus;) {
        if (s->restart_interval && s->restarts_to_go == 0 && !qel_jpegdec_restart_huff(s)) return -1;
        int want = setup.mcus - m < kChunk ? setup.mcus - m : kChunk;
        if (s->restart_interval && s->restarts_to_go < want) want = s->restarts_to_go;
        int failed = 0;
        const int got = qel_jpegdec_decode_mcus(s, want, coef, extent, &failed);
        if (got <= 0 || failed) return -1;
        for (int b = 0; b < nb * got; ++b) sum = sum * 31 + coef[b][0] + (dc_only ? 0 : extent[b] << 16);
        m += got;
    }
    return int64_t(sum >> 1);
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse_args(argc, argv, &o)) {
        std::fprintf(stderr, "usage: qel_huff_core_bench [--mode N] [--scale N] [--iterations K] FILE...\n");
        return 2;
    }
    int status = 0;
    for (const std::string &name : o.files) {
        std::ifstream in(name, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ScanSetup setup;
        std::string why;
        if (file.empty() || !setup.read(file, &why)) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), file.empty() ? "cannot read" : why.c_str());
            status = 1;
            continue;
        }
        setup.s->idctflag = o.mode;
        setup.s->down_sample = o.scale;
        qel_jpegdec_init_scan_order(setup.s);
        const int64_t check = decode_scan(setup);
        if (check < 0) {
            std::fprintf(stderr, "%s: the scan does not decode\n", name.c_str());
            status = 1;
            continue;
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < o.iterations; ++i) {
            if (decode_scan(setup) != check) {
                std::fprintf(stderr, "%s: passes differ\n", name.c_str());
                return 1;
            }
        }
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double passes = o.iterations ? o.iterations : 1;
        std::printf("%s: mcus %d bytes %zu ns_per_mcu %.2f mb_per_second %.1f checksum %lld\n", name.c_str(),
                    setup.mcus, setup.data_size, o.iterations ? 1e9 * sec / (passes * setup.mcus) : 0.0,
                    o.iterations ? passes * double(setup.data_size) / 1e6 / sec : 0.0,
                    static_cast<long long>(check));
    }
    return status;
}
