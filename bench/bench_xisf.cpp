// XISF reading and writing of a 6000 x 4000 x 3 Float32 image: uncompressed,
// zstd and lz4 with byte shuffling (1 MiB subblocks, and zstd also as one
// shuffled unit, decoded in memory in every vector flavour and for 2-, 4-
// and 8-byte items), beside the zstd and lz4 programs decoding the very same
// compressed block. The files are made once under /tmp/qv_bench_xisf; run
// each read separately under /usr/bin/time -v for its peak memory.
#include "astrometry/wcs_handle.h"
#include "bench_flavours.h"
#include "files/xisf_blocks.h"
#include "files/xisf_reader.h"
#include "files/xisf_writer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr std::size_t kSubblock = 1u << 20;  // well inside the LZ4 frame's 4 MiB blocks
const std::filesystem::path kDir = "/tmp/qv_bench_xisf";

// A sky-like frame: smooth background, noise and a few thousand stars; real
// exposures compress about as well.
qve::Image makeSky() {
    qve::Image img(kWidth, kHeight, 3, 1);
    uint32_t seed = 12345;
    auto rnd = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / 16777216.0f;
    };
    for (int c = 0; c < 3; ++c) {
        float* p = img.plane(c);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float bg = 0.08f + 0.02f * float(c) + 0.03f * float(x + y) / float(kWidth + kHeight);
                const float n = (rnd() + rnd() + rnd() - 1.5f) * 0.01f;
                p[std::size_t(y) * kWidth + x] = bg + n;
            }
    }
    for (int s = 0; s < 4000; ++s) {
        const int cx = int(rnd() * kWidth), cy = int(rnd() * kHeight);
        const float peak = 0.2f + 0.8f * rnd() * rnd();
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const int x = cx + dx, y = cy + dy;
                if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
                const float v = peak * std::exp(-float(dx * dx + dy * dy) / 3.0f);
                for (int c = 0; c < 3; ++c) {
                    float& q = img.plane(c)[std::size_t(y) * kWidth + x];
                    q = std::min(1.0f, q + v);
                }
            }
    }
    return img;
}

std::vector<uint8_t> shuffled(const uint8_t* data, std::size_t n, std::size_t item) {
    std::vector<uint8_t> out(n);
    const std::size_t items = n / item;
    for (std::size_t j = 0; j < items; ++j)
        for (std::size_t k = 0; k < item; ++k) out[k * items + j] = data[j * item + k];
    std::memcpy(out.data() + items * item, data + items * item, n - items * item);
    return out;
}

struct Encoded {
    std::vector<uint8_t> block;
    std::string subblocks;
    std::vector<std::size_t> pieces;  // stored length of each subblock
};

Encoded encode(const std::string& codec, const std::vector<uint8_t>& data, std::size_t step) {
    Encoded e;
    for (std::size_t at = 0; at < data.size(); at += step) {
        const std::size_t n = std::min(step, data.size() - at);
        const std::vector<uint8_t> z = compressXisfBlock(codec, data.data() + at, n);
        e.block.insert(e.block.end(), z.begin(), z.end());
        e.pieces.push_back(z.size());
        if (step < data.size()) {
            if (!e.subblocks.empty()) e.subblocks += ':';
            e.subblocks += std::to_string(z.size());
            e.subblocks += ',';
            e.subblocks += std::to_string(n);
        }
    }
    return e;
}

// The compressed test stream of an image: shuffle, compress, assemble.
std::vector<uint8_t> compressedStream(const qve::Image& img, const std::string& codec, std::size_t step,
                                      Encoded* keep = nullptr) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(img.samples.data());
    const std::size_t n = img.samples.size() * 4;
    Encoded e = encode(codec, shuffled(bytes, n, 4), step);
    std::vector<uint8_t> s =
        buildXisfTestFile(img.width, img.height, img.channels, e.block, codec + "+sh:" + std::to_string(n) + ":4",
                          e.subblocks);
    if (keep) *keep = std::move(e);
    return s;
}

void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t xxh32Small(const uint8_t* p, std::size_t n) {
    const uint32_t p1 = 2654435761u, p2 = 2246822519u, p3 = 3266489917u, p5 = 374761393u;
    uint32_t h = p5 + uint32_t(n);
    for (std::size_t i = 0; i < n; ++i) {
        h += p[i] * p5;
        h = ((h << 11) | (h >> 21)) * p1;
    }
    h ^= h >> 15;
    h *= p2;
    h ^= h >> 13;
    h *= p3;
    h ^= h >> 16;
    return h;
}

// Our LZ4 subblocks wrapped, byte for byte, as the independent blocks of an
// LZ4 frame, so that the lz4 program decodes exactly what the reader does.
std::vector<uint8_t> lz4Frame(const Encoded& e) {
    std::vector<uint8_t> f = {0x04, 0x22, 0x4D, 0x18, 0x60, 0x70};
    f.push_back(uint8_t(xxh32Small(f.data() + 4, 2) >> 8));
    std::size_t at = 0;
    for (std::size_t n : e.pieces) {
        for (int i = 0; i < 4; ++i) f.push_back(uint8_t(n >> (8 * i)));
        f.insert(f.end(), e.block.begin() + std::ptrdiff_t(at), e.block.begin() + std::ptrdiff_t(at + n));
        at += n;
    }
    f.insert(f.end(), 4, 0);
    return f;
}

const char* kFiles[] = {"plain", "zstd_sh", "lz4_sh", "zstd_sh_unit"};

void ensureFiles() {
    if (std::filesystem::exists(kDir / "done")) return;
    std::filesystem::create_directories(kDir);
    const qve::Image sky = makeSky();
    std::vector<uint8_t> s;
    writeXisf(sky, s);
    writeFile(kDir / "plain.xisf", s);
    Encoded z, l;
    writeFile(kDir / "zstd_sh.xisf", compressedStream(sky, "zstd", kSubblock, &z));
    writeFile(kDir / "zstd_sh.zst", z.block);
    writeFile(kDir / "lz4_sh.xisf", compressedStream(sky, "lz4", kSubblock, &l));
    writeFile(kDir / "lz4_sh.lz4", lz4Frame(l));
    writeFile(kDir / "zstd_sh_unit.xisf", compressedStream(sky, "zstd", sky.samples.size() * 4));
    writeFile(kDir / "done", {});
}

// FNV-1a of the samples' bytes, shown beside each read so that two builds
// can be seen to decode the same image.
std::string sampleHash(const qve::Image& img) {
    uint64_t h = 14695981039346656037ull;
    const auto* p = reinterpret_cast<const uint8_t*>(img.samples.data());
    for (std::size_t i = 0, n = img.samples.size() * 4; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

void BM_ReadXisf(benchmark::State& state) {
    ensureFiles();
    const std::string path = (kDir / (std::string(kFiles[state.range(0)]) + ".xisf")).string();
    std::string hash;
    for (auto _ : state) {
        qve::Image img;
        qve::Wcs wcs;
        std::string error;
        if (!loadXisf(path, img, wcs, &error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(img.samples.data());
        if (hash.empty()) {
            state.PauseTiming();
            hash = sampleHash(img);
            state.ResumeTiming();
        }
    }
    state.SetLabel(std::string(kFiles[state.range(0)]) + " fnv " + hash);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3 * 4);
}
BENCHMARK(BM_ReadXisf)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteXisf(benchmark::State& state) {
    ensureFiles();
    qve::Image sky;
    {
        qve::Wcs wcs;
        loadXisf((kDir / "plain.xisf").string(), sky, wcs, nullptr);
    }
    const std::filesystem::path out = kDir / "written.xisf";
    state.SetLabel(kFiles[state.range(0)]);
    for (auto _ : state) {
        std::vector<uint8_t> s;
        if (state.range(0) == 0) writeXisf(sky, s);
        else s = compressedStream(sky, state.range(0) == 1 ? "zstd" : "lz4", kSubblock);
        writeFile(out, s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3 * 4);
}
BENCHMARK(BM_WriteXisf)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding alone, in memory, to set beside the command-line programs: like
// them it writes into memory it already has (allocating and first touching
// the 288 MB of an image is measured on its own below). Argument 1 picks
// decoding only (0) or decoding with unshuffling (4), the reader's work.
void BM_DecodeBlock(benchmark::State& state) {
    ensureFiles();
    const bool zstd = state.range(0) == 0;
    const std::size_t item = std::size_t(state.range(1));
    const std::string path = (kDir / (zstd ? "zstd_sh.xisf" : "lz4_sh.xisf")).string();
    std::ifstream in(path, std::ios::binary);
    XisfImageInfo info;
    std::string header;
    readXisfHeader(in, info, header, nullptr);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(std::ifstream(path, std::ios::binary).rdbuf())),
                              std::istreambuf_iterator<char>());
    const std::size_t offset = 16 + header.size();
    const std::size_t stored = file.size() - offset;
    const std::size_t u = std::size_t(kWidth) * kHeight * 3 * 4;
    const std::string codec = zstd ? "zstd" : "lz4";
    std::vector<XisfSubblock> table;
    std::string error;
    if (!parseXisfSubblocks(codec, info.subblocks, stored, u, table, &error)) state.SkipWithError(error.c_str());
    std::vector<uint8_t> out(u);
    state.SetLabel(codec + (item ? " unshuffled" : " decode only"));
    for (auto _ : state) {
        if (!decodeXisfBlockInto(codec, file.data() + offset, table, out.data(), u, item, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(u));
}
BENCHMARK(BM_DecodeBlock)->ArgsProduct({{0, 1}, {0, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The samples of the sky as items of the given size: Float32 as they are,
// UInt16 and Float64 converted from them, so each width compresses as a
// photograph of that format would.
std::vector<uint8_t> skyItems(const qve::Image& sky, std::size_t item) {
    const std::size_t n = sky.samples.size();
    std::vector<uint8_t> out(n * item);
    for (std::size_t i = 0; i < n; ++i) {
        const float v = sky.samples[i];
        if (item == 2) {
            const auto w = uint16_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
            std::memcpy(out.data() + i * 2, &w, 2);
        } else if (item == 8) {
            const double d = v;
            std::memcpy(out.data() + i * 8, &d, 8);
        } else {
            std::memcpy(out.data() + i * 4, &v, 4);
        }
    }
    return out;
}

// One shuffled zstd unit (no subblock table) of the sky's samples as items
// of the given size, made once per size and kept for the run.
const std::vector<uint8_t>& shuffledUnit(std::size_t item) {
    static std::vector<uint8_t> units[9];
    std::vector<uint8_t>& unit = units[item];
    if (unit.empty()) {
        static const qve::Image sky = makeSky();
        const std::vector<uint8_t> data = skyItems(sky, item);
        unit = compressXisfBlock("zstd", shuffled(data.data(), data.size(), item).data(), data.size());
    }
    return unit;
}

// One shuffled zstd unit of the 6000 x 4000 x 3 sky decoded in memory, the
// reader's road for a file without subblocks: argument 0 the item size
// (UInt16, Float32, Float64), argument 1 decoding with unshuffling (1) or
// the same stream decoded only (0), the codec's own share.
void BM_DecodeShuffledUnit(benchmark::State& state) {
    const std::size_t item = std::size_t(state.range(0));
    const bool unshuffle = state.range(1) != 0;
    const std::vector<uint8_t>& unit = shuffledUnit(item);
    const std::size_t u = std::size_t(kWidth) * kHeight * 3 * item;
    const std::vector<XisfSubblock> table = {{unit.size(), u}};
    std::vector<uint8_t> out(u);
    std::string error;
    for (auto _ : state) {
        if (!decodeXisfBlockInto("zstd", unit.data(), table, out.data(), u, unshuffle ? item : 0, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("zstd unit, item " + std::to_string(item) + (unshuffle ? " unshuffled" : " decode only"));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(u));
}
QV_BENCHMARK_EACH_FLAVOUR(BM_DecodeShuffledUnit,
                          ->ArgsProduct({{2, 4, 8}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime());

// What every read pays before decoding: a new 6000 x 4000 x 3 image, whose
// pages the system maps and clears on first touch.
void BM_AllocateImage(benchmark::State& state) {
    for (auto _ : state) {
        qve::Image img(kWidth, kHeight, 3, 1);
        benchmark::DoNotOptimize(img.samples.data());
    }
}
BENCHMARK(BM_AllocateImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// "zstd -d" and "lz4 -d" on the same compressed bytes, output discarded.
void BM_CommandLineDecode(benchmark::State& state) {
    ensureFiles();
    const bool zstd = state.range(0) == 0;
    const std::string file = (kDir / (zstd ? "zstd_sh.zst" : "lz4_sh.lz4")).string();
    std::vector<std::string> args = {zstd ? "zstd" : "lz4", "-d", "-c", "-q", file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    state.SetLabel(zstd ? "zstd -d" : "lz4 -d");
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start the decoder");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("decoder failed");
    }
}
BENCHMARK(BM_CommandLineDecode)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
