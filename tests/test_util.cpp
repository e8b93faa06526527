/*
 * Supplies the decoder tests with input streams, ways to take a stream apart and rebuild it, and
 * buffers that show up stray reads and writes. A typical check reads the frame facts through a
 * handle, derives the plane sizes from them, decodes between guard zones and then looks at status,
 * log, guards and samples. The facts must be taken before the guarded decode, because they decide
 * how many planes are allocated and how large they are. Trouble inside the helpers themselves,
 * such as a missing fixture or a failed mapping, is recorded as a gtest failure.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include "jpegdec.h"
#include "stream_builder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <iterator>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qeltest {

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string data_path(const std::string &name) { return std::string(QEL_TEST_DATA) + "/" + name; }

std::string shared_fixture(const std::string &relative) {
    std::string p = std::string(QEL_SHARED_FIXTURES) + "/" + relative;
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? p : std::string();
}

std::string stdout_of(const std::function<void()> &call) {
    // gtest permits one stdout capture at a time, so `call` must not itself go through stdout_of
    // or decode_logged.
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

int32_t decode_logged(JPEG_DEC_HANDLE h, JPEG_DEC_INPUT_PARAM *in, JPEG_DEC_OUTPUT_PARAM *out, std::string *log) {
    int32_t r = 0;
    const std::string printed = stdout_of([&] { r = JPEG_Dec_Decode(h, in, out); });
    if (log) *log = printed;
    return r;
}

void append_segment(std::vector<uint8_t> &out, uint8_t code, const std::vector<uint8_t> &payload) {
    out.push_back(0xFF);
    out.push_back(code);
    // The length covers its own two bytes but not the marker: a 3-byte payload gives 5, written as
    // 00 05. Two bytes are stored, so a payload may have at most 65533 bytes.
    size_t len = payload.size() + 2;
    out.push_back(uint8_t(len >> 8));
    out.push_back(uint8_t(len));
    out.insert(out.end(), payload.begin(), payload.end());
}

// Needs at least the two SOI bytes. Whatever the loop does not recognise as a complete segment
// stays in `tail`, so join_stream gives back the same bytes for a stream that starts with FF D8.
SplitStream split_stream(const std::vector<uint8_t> &jpeg) {
    SplitStream out;
    size_t i = 2; // after FF D8
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        size_t len = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        // A length below 2 cannot even cover its own field, and one that runs past the end has no
        // full payload; both end the walk here.
        if (len < 2 || i + 2 + len > jpeg.size()) break;
        out.segments.push_back({jpeg[i + 1], std::vector<uint8_t>(jpeg.begin() + long(i) + 4, jpeg.begin() + long(i + 2 + len))});
        i += 2 + len;
    }
    out.tail.assign(jpeg.begin() + long(i), jpeg.end());
    return out;
}

// Lengths are computed again from the payloads, so a test may edit, drop or add segments between
// splitting and joining.
std::vector<uint8_t> join_stream(const SplitStream &s) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    for (const Segment &seg : s.segments) append_segment(out, seg.code, seg.payload);
    out.insert(out.end(), s.tail.begin(), s.tail.end());
    return out;
}

FrameFacts frame_facts(JPEG_DEC_HANDLE h, const std::vector<uint8_t> &jpeg) {
    JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), 5, 1};
    JPEG_DEC_INFO i{};
    int status = 0;
    stdout_of([&] { status = JPEG_Dec_Get_Info(h, &in, &i); });
    // The component count and sampling factors are read from the handle, not from the information
    // result, so they have to be copied before the handle is used for another stream.
    FrameFacts f{status, i.width, i.height, i.jpeg_type, h->nb_components, h->h_max, h->v_max, {}, {}};
    for (int c = 0; c < 4; ++c) {
        f.h[c] = h->h_count[c];
        f.v[c] = h->v_count[c];
    }
    return f;
}

// Divides by the sampling factors of plane c and of plane 0, so c must be a component the frame
// really has.
void picture_plane_dims(const FrameFacts &f, int scale, int out_type, int c, int *w, int *h) {
    auto native = [&](int i, int *pw, int *ph) {
        const int fh = f.hmax / f.h[i], fv = f.vmax / f.v[i];
        // Full size rounds down, the other scales round up twice. With width 7 and a horizontal
        // ratio of 2, scale 8 gives 7 / 2 = 3, while scale 4 gives (28 + 7) / 8 = 4 and then (4 +
        // 1) / 2 = 2.
        if (scale == 8) {
            *pw = f.width / fh;
            *ph = f.height / fv;
        } else {
            *pw = ((f.width * scale + 7) / 8 + fh - 1) / fh;
            *ph = ((f.height * scale + 7) / 8 + fv - 1) / fv;
        }
    };
    native(c, w, h);
    if (out_type != 1 || (c != 1 && c != 2)) return;
    int w0, h0;
    // The halved chroma size comes from plane 0, not from the chroma plane's own size: a plane 0
    // that is 9 wide gives 4.
    native(0, &w0, &h0);
    if (f.type == 4 || f.type == 5 || f.type == 7 || f.type == 8) *w = w0 / 2;
    if (f.type == 4 || f.type == 5 || f.type == 2 || f.type == 3) *h = h0 / 2;
}

bool GuardedPicture::guards_intact(int c) const {
    for (size_t i = 0; i < kGuard; ++i)
        if (mem[c][i] != kGuardByte || mem[c][mem[c].size() - 1 - i] != kGuardByte) return false;
    return true;
}

// True as well when there are no planes, so a test has to check the status separately.
bool GuardedPicture::guards_intact() const {
    for (int c = 0; c < nb; ++c)
        if (!guards_intact(c)) return false;
    return true;
}

GuardedPicture decode_guarded(JPEG_DEC_HANDLE h, const FrameFacts &f, const std::vector<uint8_t> &jpeg,
                              const PictureRequest &rq) {
    GuardedPicture p;
    // Without usable facts the decode still runs, with null buffers of size zero, so its status
    // and log can be examined.
    p.nb = f.status == 0 ? f.nb : 0;
    JPEG_DEC_OUTPUT_PARAM out{};
    for (int c = 0; c < p.nb; ++c) {
        picture_plane_dims(f, rq.scale, rq.out_type, c, &p.w[c], &p.h[c]);
        const size_t size =
            rq.tight ? size_t(p.w[c]) * p.h[c] : size_t(2 * (f.width + 64)) * size_t(2 * (f.height + 64));
        p.mem[c].assign(size + 2 * GuardedPicture::kGuard, GuardedPicture::kGuardByte);
        // The plane starts with a value other than the guard byte, which tells untouched samples
        // from guard bytes in a dump.
        std::fill(p.mem[c].begin() + GuardedPicture::kGuard, p.mem[c].end() - GuardedPicture::kGuard, 0x5A);
        out.out_buf[c] = p.mem[c].data() + GuardedPicture::kGuard;
        out.buffersize[c] = int32_t(size);
        out.out_stride[c] = rq.tight ? p.w[c] : 0;
    }
    out.down_sample = rq.scale;
    // A block of exactly the stream's size lets a memory checker notice a read past the last byte,
    // which spare vector capacity could hide.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[jpeg.empty() ? 1 : jpeg.size()]);
    if (!jpeg.empty()) std::memcpy(exact.get(), jpeg.data(), jpeg.size());
    JPEG_DEC_INPUT_PARAM in{exact.get(), int32_t(jpeg.size()), rq.out_type, rq.mode};
    p.status = decode_logged(h, &in, &out, &p.log);
    // Read back after the call, since a requested stride of 0 leaves the choice to the library;
    // at() depends on this value.
    for (int c = 0; c < p.nb; ++c) p.stride[c] = out.out_stride[c];
    return p;
}

namespace {

// A 13 x 11 lossless 4:2:0 picture of random differences, predictor 6.
std::vector<uint8_t> lossless_420_13x11() {
    const Coder coder = make_coder(kLosslessDc);
    std::mt19937 rng(11);
    BitWriter bw;
    // 13 x 11 with 2 x 2 luma sampling makes 7 x 6 MCUs of 4 + 1 + 1 = 6 samples, hence 252
    // differences, each from -10 to 10.
    for (int i = 0; i < 7 * 6 * 6; ++i) encode_difference(bw, coder, int(rng() % 21) - 10);
    bw.pad_ones();
    StreamBuilder b;
    b.soi().dht(0, 0, kLosslessDc).sof(0xC3, 13, 11, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
    b.sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 6, 0, 0, 0).data(bw.out).eoi();
    return b.out;
}

} // namespace

std::vector<NamedStream> streams_of_every_process() {
    std::vector<NamedStream> out = {
        {"sequential", read_file(data_path("s420_7x9.jpg"))},
        {"progressive", read_file(data_path("s420_7x9_prog.jpg"))},
        {"arithmetic", read_file(data_path("s420_7x9_ac.jpg"))},
        {"arithmetic_progressive", read_file(data_path("s444_100x75_acprog.jpg"))},
        {"lossless", lossless_420_13x11()},
        {"jpegls", read_file(data_path("gray_near0_7x9.jls"))},
        {"jpegls_line", read_file(data_path("rgb_line_near2_17x17.jls"))},
    };
    for (const NamedStream &n : out) EXPECT_FALSE(n.bytes.empty()) << n.name;
    return out;
}

GuardedPages::GuardedPages(size_t capacity) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages give 8192. The extra page mapped
    // behind the room becomes the forbidden one.
    room_ = (capacity + page_ - 1) / page_ * page_;
    void *m = mmap(nullptr, room_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        ADD_FAILURE() << "mmap failed";
        return;
    }
    base_ = static_cast<uint8_t *>(m);
    if (mprotect(base_ + room_, page_, PROT_NONE) != 0) ADD_FAILURE() << "mprotect failed";
}

GuardedPages::~GuardedPages() {
    if (base_) munmap(base_, room_ + page_);
}

// Every buffer ends at the same address, so a new one overwrites the previous; two live buffers
// need two objects. The start has no particular alignment.
uint8_t *GuardedPages::place(size_t n, uint8_t fill) {
    if (n > room_) {
        ADD_FAILURE() << "buffer of " << n << " bytes in room for " << room_;
        // Cut to the room so that the test goes on with a recorded failure instead of writing in
        // front of the mapping.
        n = room_;
    }
    uint8_t *p = base_ + room_ - n;
    std::memset(p, fill, n);
    return p;
}

const uint8_t *GuardedPages::place(const std::vector<uint8_t> &bytes) {
    uint8_t *p = place(bytes.size(), 0);
    if (!bytes.empty()) std::memcpy(p, bytes.data(), std::min(bytes.size(), room_));
    return p;
}

} // namespace qeltest
