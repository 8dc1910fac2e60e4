#include "effects/polar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effects/raster.h"
#include "effects/simd.h"

namespace lumora::effects {

namespace {

// A source map is first built flat: for every pixel in memory order, the byte
// offset of its source in the picture; offset `bytes` (the picture's size) is
// the black source.
constexpr int kEllipseKind = 4;

// The kept map is packed for the gather, in cells of kCellRows x kCellCols pixels. A
// cell is black, short (two bytes a pixel: column and row from the corner of the
// cell's sources; half the map, which is read once per frame, to stream) or long
// (four-byte offsets): a cell whose sources span more than 256 rows or columns,
// or that is partly black, stays long.
//
// Cells are gathered in groups: bands of kBandRows rows (cells by blocks of
// kBlockCols columns) or rings of kRingWidth around the centre (cells by angle).
// Where each group reads from few others (punch, pinch, ellipse, twirl, which
// keeps the distance), groups are gathered straight from the picture into a few
// slots, in an order that keeps them few, and a slot is written back once no
// later group reads the pixels it replaces. Otherwise (cylinder) the window of
// the picture that holds the sources is copied first and the cells are gathered
// from the copy into place, ring by ring: cylinder's rows come from the
// distance, so one ring's sources stay in cache.
//
//   words 0 ... 9      cell count n, long entry count, step count s, slot count
//                      (0: gather from a copy), cells a slot holds, group count g,
//                      the copy's window: top row, left column, rows, columns
//   then s words       steps: group | slot << 24 gathers the group's cells into
//                      the slot; | kWriteBack writes the slot back
//   then g + 1 words   each group's first cell, then n
//   then 3n words      per cell: row << 16 | column of its corner, base
//                      (kLongCell for a long cell) and index (kBlackCell for a
//                      black one) into its kind's entries
//   then               the long entries, then the short ones (bytes, 2 a pixel)
constexpr int kBandRows = 16;
constexpr int kBlockCols = 64;
constexpr int kCellRows = 8;
constexpr int kCellCols = 16;
constexpr int kCellBytes = 3 * kCellRows * kCellCols;
constexpr int kRingWidth = 16;
constexpr int kMaxSlots = 0x7F;
constexpr int kHeaderWords = 10;
constexpr uint32_t kWriteBack = 1u << 31;
constexpr uint32_t kLongCell = 0xFFFFFFFFu;
constexpr uint32_t kBlackCell = 0xFFFFFFFFu;

using Corner = std::pair<int, int>;  // memory row, column
using Groups = std::vector<std::vector<Corner>>;

bool Fits(std::span<uint8_t> picture, int width, int height) {
    // Squared distances stay inside an int, map offsets inside 32 bits.
    return width > 0 && height > 0 && width <= 32768 && height <= 32768 &&
           picture.size() >= PictureBytes(width, height) &&
           PictureBytes(width, height) < 0xFFFFFFF0u;
}

void BuildRadialMap(std::vector<uint32_t>& map, int width, int height, WarpMode mode) {
    const size_t stride = Stride(width);
    const auto black = static_cast<uint32_t>(PictureBytes(width, height));
    map.assign(static_cast<size_t>(width) * height, black);
    const int cx = width / 2;
    const int cy = height / 2;
    const int rmax = static_cast<int>(std::sqrt(static_cast<double>(cx * cx + cy * cy)));
    const auto frmax = static_cast<float>(rmax);
    uint32_t* m = map.data();
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c, ++m) {
            const int dy = cy - r;
            const int dx = cx - c;
            const float rho = std::sqrt(static_cast<float>(dx * dx + dy * dy));
            if (rho >= frmax) continue;
            double theta = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
            int sx;
            int sy;
            if (mode == WarpMode::kCylinder) {
                sx = static_cast<int>(std::fabs(theta * width / 6.2831852));
                sy = static_cast<int>(std::fabs(static_cast<float>(height) * rho / frmax));
            } else {
                int radius;
                if (mode == WarpMode::kPunch) {
                    radius = static_cast<int>(rho * rho / frmax);
                } else if (mode == WarpMode::kPinch) {
                    radius = static_cast<int>(std::sqrt(frmax * rho));
                } else {
                    radius = static_cast<int>(rho);
                    theta += rho / 50.0f;  // a float quotient, like punch's
                }
                sx = cx + static_cast<int>(radius * std::cos(theta));
                sy = cy - static_cast<int>(radius * std::sin(theta));
            }
            if (sx >= 0 && sx < width && sy >= 0 && sy < height)
                *m = static_cast<uint32_t>(stride * sy + 3 * static_cast<size_t>(sx));
        }
    }
}

void BuildEllipseMap(std::vector<uint32_t>& map, int width, int height) {
    const size_t stride = Stride(width);
    const auto black = static_cast<uint32_t>(PictureBytes(width, height));
    // Pixels the ellipse does not write keep their own value.
    map.resize(static_cast<size_t>(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            map[static_cast<size_t>(r) * width + c] = static_cast<uint32_t>(stride * r + 3 * c);

    const int a = width / 2;
    const int b = height / 2;
    auto at = [&](int row, int col) -> uint32_t& {
        return map[static_cast<size_t>(row) * width + col];
    };
    // Rounding can put f at 1.0 right at the rim; the source then stays on the edge.
    auto source = [&](int row, int col) {
        row = row < 0 ? 0 : (row >= height ? height - 1 : row);
        col = col < 0 ? 0 : (col >= width ? width - 1 : col);
        return static_cast<uint32_t>(stride * row + 3 * static_cast<size_t>(col));
    };
    const auto a2 = static_cast<float>(a * a);
    const auto b2 = static_cast<float>(b * b);
    for (int y = 0; y < b; ++y) {
        const int xmax = static_cast<int>(std::sqrt(static_cast<double>(b * b - y * y)) * a / b);
        for (int x = 0; x < xmax; ++x) {
            const float f =
                std::sqrt(static_cast<float>(x * x) / a2 + static_cast<float>(y * y) / b2);
            int sxo;
            int syo;
            if (y * width < x * height) {
                const auto u = static_cast<float>(width * f * 0.5);
                sxo = static_cast<int>(u);
                syo = static_cast<int>(static_cast<float>(y * u / x));
            } else {
                const auto v = static_cast<float>(height * f * 0.5);
                syo = static_cast<int>(v);
                sxo = y == 0 ? 0 : static_cast<int>(static_cast<float>(x * v / y));
            }
            at(b - y, a + x) = source(b - syo, a + sxo);
            at(b - y, a - x) = source(b - syo, a - sxo);
            at(b + y, a + x) = source(b + syo, a + sxo);
            at(b + y, a - x) = source(b + syo, a - sxo);
        }
        for (int x = xmax; x < a; ++x) {
            at(b - y, a + x) = black;
            at(b - y, a - x) = black;
            at(b + y, a + x) = black;
            at(b + y, a - x) = black;
        }
    }
}

Groups Bands(int width, int height) {
    Groups bands;
    for (int top = 0; top < height; top += kBandRows) {
        auto& band = bands.emplace_back();
        const int bottom = std::min(height, top + kBandRows);
        for (int bc = 0; bc < width; bc += kBlockCols)
            for (int r = top; r < bottom; r += kCellRows)
                for (int c = bc; c < std::min(width, bc + kBlockCols); c += kCellCols)
                    band.emplace_back(r, c);
    }
    return bands;
}

// Rings outwards, each round by angle.
Groups Rings(int width, int height) {
    struct Cell {
        int ring;
        double angle;
        Corner corner;
    };
    std::vector<Cell> cells;
    const int cx = width / 2;
    const int cy = height / 2;
    for (int r = 0; r < height; r += kCellRows)
        for (int c = 0; c < width; c += kCellCols) {
            const double dy = r + kCellRows / 2.0 - cy;
            const double dx = c + kCellCols / 2.0 - cx;
            cells.push_back({static_cast<int>(std::sqrt(dx * dx + dy * dy)) / kRingWidth,
                             std::atan2(dy, dx),
                             {r, c}});
        }
    std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        return a.ring != b.ring ? a.ring < b.ring : a.angle < b.angle;
    });
    Groups rings;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i == 0 || cells[i].ring != cells[i - 1].ring) rings.emplace_back();
        rings.back().push_back(cells[i].corner);
    }
    return rings;
}

struct Plan {
    Groups groups;                // in gather order
    std::vector<uint32_t> steps;  // empty: gather from a copy
    int slots = 0;
    size_t slotCells = 0;
};

// The order of the groups, bands or rings, that needs the fewest slot cells; a
// plan that gathers rings from a copy when every order needs more than a
// quarter of the picture.
Plan PlanGather(const std::vector<uint32_t>& flat, int width, int height) {
    const size_t stride = Stride(width);
    const auto black = static_cast<uint32_t>(PictureBytes(width, height));
    const size_t cellsAcross = (static_cast<size_t>(width) + kCellCols - 1) / kCellCols;
    const size_t cellCount = cellsAcross * ((height + kCellRows - 1) / kCellRows);
    Plan best;
    size_t bestCells = cellCount / 4 + 1;
    for (const Groups& groups : {Bands(width, height), Rings(width, height)}) {
        const int n = static_cast<int>(groups.size());
        std::vector<int> groupOf(cellCount);
        size_t largest = 0;
        for (int g = 0; g < n; ++g) {
            largest = std::max(largest, groups[g].size());
            for (auto [r, c] : groups[g]) groupOf[r / kCellRows * cellsAcross + c / kCellCols] = g;
        }
        if (largest >= bestCells) continue;
        // reads[g * n + from]: group g reads pixels of group `from`.
        std::vector<char> reads(static_cast<size_t>(n) * n);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                const uint32_t v = flat[static_cast<size_t>(r) * width + c];
                if (v == black) continue;
                const size_t sr = v / stride;
                const size_t sc = v % stride / 3;
                const int g = groupOf[r / kCellRows * cellsAcross + c / kCellCols];
                reads[static_cast<size_t>(g) * n +
                      groupOf[sr / kCellRows * cellsAcross + sc / kCellCols]] = 1;
            }
        // Natural, reversed, from both ends inwards, from the middle outwards.
        std::vector<std::vector<int>> orders(4);
        for (int i = 0; i < n; ++i) orders[0].push_back(i);
        orders[1].assign(orders[0].rbegin(), orders[0].rend());
        for (int i = 0, j = n - 1; i <= j; ++i, --j) {
            orders[2].push_back(i);
            if (i != j) orders[2].push_back(j);
        }
        orders[3].assign(orders[2].rbegin(), orders[2].rend());
        for (const auto& order : orders) {
            std::vector<int> position(n);
            for (int k = 0; k < n; ++k) position[order[k]] = k;
            // A group is written back after its own step and the last that reads it.
            std::vector<int> after(position);
            for (int g = 0; g < n; ++g)
                for (int from = 0; from < n; ++from)
                    if (reads[static_cast<size_t>(g) * n + from])
                        after[from] = std::max(after[from], position[g]);
            std::vector<std::vector<int>> due(n);
            for (int g = 0; g < n; ++g) due[after[g]].push_back(g);
            std::vector<uint32_t> steps;
            std::vector<int> slotOf(n, -1);
            std::vector<int> free;
            int used = 0;
            auto fewer = [&] {
                return used <= kMaxSlots && static_cast<size_t>(used) * largest < bestCells;
            };
            for (int k = 0; k < n && fewer(); ++k) {
                int slot = used;
                if (free.empty()) {
                    ++used;
                } else {
                    slot = free.back();
                    free.pop_back();
                }
                slotOf[order[k]] = slot;
                steps.push_back(static_cast<uint32_t>(k) | static_cast<uint32_t>(slot) << 24);
                for (int g : due[k]) {
                    steps.push_back(kWriteBack | static_cast<uint32_t>(position[g]) |
                                    static_cast<uint32_t>(slotOf[g]) << 24);
                    free.push_back(slotOf[g]);
                }
            }
            if (fewer()) {
                bestCells = used * largest;
                best.groups.clear();
                for (int g : order) best.groups.push_back(groups[g]);
                best.steps = std::move(steps);
                best.slots = used;
                best.slotCells = largest;
            }
        }
    }
    if (best.slots == 0) best.groups = Rings(width, height);
    return best;
}

// The rows and columns the sources lie in: the part of the picture a copy takes.
struct Window {
    uint32_t top = 0, left = 0, rows = 0, cols = 0;
};

Window SourceWindow(const std::vector<uint32_t>& flat, int width, int height) {
    const size_t stride = Stride(width);
    const auto black = static_cast<uint32_t>(PictureBytes(width, height));
    size_t minRow = SIZE_MAX, maxRow = 0, minCol = SIZE_MAX, maxCol = 0;
    for (uint32_t v : flat) {
        if (v == black) continue;
        minRow = std::min(minRow, v / stride);
        maxRow = std::max(maxRow, v / stride);
        minCol = std::min(minCol, v % stride / 3);
        maxCol = std::max(maxCol, v % stride / 3);
    }
    if (minRow == SIZE_MAX) return {};
    return {static_cast<uint32_t>(minRow), static_cast<uint32_t>(minCol),
            static_cast<uint32_t>(maxRow - minRow + 1), static_cast<uint32_t>(maxCol - minCol + 1)};
}

// Packs a flat map (see above) for the gather.
void PackMap(const std::vector<uint32_t>& flat, int width, int height,
             std::vector<uint32_t>& packed) {
    const Plan plan = PlanGather(flat, width, height);
    const bool fromCopy = plan.slots == 0;
    // A copy holds the sources' window only (cylinder reads half the columns),
    // unpadded, and four zero bytes after it, which are the black source.
    const Window window = fromCopy ? SourceWindow(flat, width, height) : Window{};
    const size_t stride = fromCopy ? 3 * static_cast<size_t>(window.cols) : Stride(width);
    const size_t bytes = fromCopy ? stride * window.rows : PictureBytes(width, height);
    const auto black = static_cast<uint32_t>(bytes);
    std::vector<uint32_t> inCopy;
    if (fromCopy) {
        const size_t pictureStride = Stride(width);
        const auto pictureBlack = static_cast<uint32_t>(PictureBytes(width, height));
        inCopy.reserve(flat.size());
        for (uint32_t v : flat)
            inCopy.push_back(v == pictureBlack
                                 ? black
                                 : static_cast<uint32_t>((v / pictureStride - window.top) * stride +
                                                         v % pictureStride - 3 * window.left));
    }
    const std::vector<uint32_t>& sources = fromCopy ? inCopy : flat;
    // Four-byte reads must stay inside what the gather reads from.
    const size_t readable = fromCopy ? bytes + 4 : bytes;
    std::vector<uint32_t> groupStarts;
    std::vector<uint32_t> cells;
    std::vector<uint32_t> longs;
    std::vector<uint8_t> shorts;
    auto pack = [&](Corner corner) {
        auto [r0, c0] = corner;
        const int rows = std::min(kCellRows, height - r0);
        const int cols = std::min(kCellCols, width - c0);
        auto at = [&](int r, int c) {
            return sources[static_cast<size_t>(r0 + r) * width + c0 + c];
        };
        size_t minRow = SIZE_MAX, maxRow = 0, minCol = SIZE_MAX, maxCol = 0;
        int blacks = 0;
        bool nearEnd = false;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const uint32_t v = at(r, c);
                if (v == black) {
                    ++blacks;
                    continue;
                }
                nearEnd = nearEnd || v + 4 > readable;
                const size_t row = v / stride;
                const size_t col = v % stride / 3;
                minRow = std::min(minRow, row);
                maxRow = std::max(maxRow, row);
                minCol = std::min(minCol, col);
                maxCol = std::max(maxCol, col);
            }
        cells.push_back(static_cast<uint32_t>(r0) << 16 | static_cast<uint32_t>(c0));
        if (blacks == rows * cols) {
            cells.insert(cells.end(), {0, kBlackCell});
        } else if (blacks == 0 && !nearEnd && maxRow - minRow < 256 && maxCol - minCol < 256) {
            cells.insert(cells.end(), {static_cast<uint32_t>(stride * minRow + 3 * minCol),
                                       static_cast<uint32_t>(shorts.size() / 2)});
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    const uint32_t v = at(r, c);
                    shorts.push_back(static_cast<uint8_t>(v % stride / 3 - minCol));
                    shorts.push_back(static_cast<uint8_t>(v / stride - minRow));
                }
        } else {
            cells.insert(cells.end(), {kLongCell, static_cast<uint32_t>(longs.size())});
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) longs.push_back(at(r, c));
        }
    };
    for (const auto& group : plan.groups) {
        groupStarts.push_back(static_cast<uint32_t>(cells.size() / 3));
        for (Corner corner : group) pack(corner);
    }
    groupStarts.push_back(static_cast<uint32_t>(cells.size() / 3));
    packed.resize(kHeaderWords + plan.steps.size() + groupStarts.size() + cells.size() +
                  longs.size() + (shorts.size() + 3) / 4);
    packed[0] = static_cast<uint32_t>(cells.size() / 3);
    packed[1] = static_cast<uint32_t>(longs.size());
    packed[2] = static_cast<uint32_t>(plan.steps.size());
    packed[3] = static_cast<uint32_t>(plan.slots);
    packed[4] = static_cast<uint32_t>(plan.slotCells);
    packed[5] = static_cast<uint32_t>(plan.groups.size());
    packed[6] = window.top;
    packed[7] = window.left;
    packed[8] = window.rows;
    packed[9] = window.cols;
    auto to = std::copy(plan.steps.begin(), plan.steps.end(), packed.begin() + kHeaderWords);
    to = std::copy(groupStarts.begin(), groupStarts.end(), to);
    to = std::copy(cells.begin(), cells.end(), to);
    to = std::copy(longs.begin(), longs.end(), to);
    if (!shorts.empty())
        std::memcpy(packed.data() + (to - packed.begin()), shorts.data(), shorts.size());
}

#if LUMORA_AVX2
// A whole short cell, eight pixels of a row a step: their (column, row) byte
// pairs widen to words that one multiply-add turns into offsets. Writes exactly
// the cell's pixels.
LUMORA_TARGET_AVX2 void ShortCellAvx2(uint8_t* out, size_t outStride, const uint8_t* corner,
                                      const uint8_t* e, size_t stride) {
    const __m256i weights = _mm256_set1_epi32(static_cast<int>(3 | stride << 16));
    for (int r = 0; r < kCellRows; ++r, out += outStride)
        for (int c = 0; c < kCellCols; c += 8, e += 16) {
            const __m256i pairs =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e)));
            const __m256i offsets = _mm256_madd_epi16(pairs, weights);
            simd::StorePixels8(out + 3 * c, _mm256_i32gather_epi32(
                                                reinterpret_cast<const int*>(corner), offsets, 1));
        }
}
#endif

// picture[pixel] = original picture[source of pixel] for every pixel; padding is
// left alone.
void Gather(std::span<uint8_t> picture, int width, int height, const std::vector<uint32_t>& map,
            EffectCache& cache) {
    const size_t stride = Stride(width);
    const bool fromCopy = map[3] == 0;
    // Where the sources are read: the copy of the window, or the picture.
    const size_t sourceStride = fromCopy ? 3 * static_cast<size_t>(map[9]) : stride;
    const size_t bytes = fromCopy ? sourceStride * map[8] : PictureBytes(width, height);
    const auto black = static_cast<uint32_t>(bytes);
    const uint32_t* steps = map.data() + kHeaderWords;
    const uint32_t* groupStarts = steps + map[2];
    const uint32_t* cells = groupStarts + map[5] + 1;
    const uint32_t* longs = cells + 3 * static_cast<size_t>(map[0]);
    const auto* shorts = reinterpret_cast<const uint8_t*>(longs + map[1]);
    // A slot holds its group's cells one after another, in rows of kCellCols pixels,
    // and four bytes more for the last cell's last move.
    const size_t slotBytes = static_cast<size_t>(map[4]) * kCellBytes + 4;
    const uint8_t* from;
    size_t readable;
    uint8_t* slots = nullptr;
    if (fromCopy) {
        uint8_t* copy = cache.Scratch(0, bytes + 4);
        const uint8_t* in = picture.data() + stride * map[6] + 3 * static_cast<size_t>(map[7]);
        for (uint32_t r = 0; r < map[8]; ++r, in += stride)
            std::memcpy(copy + sourceStride * r, in, sourceStride);
        std::memset(copy + bytes, 0, 4);
        from = copy;
        readable = bytes + 4;
    } else {
        slots = cache.Scratch(0, slotBytes * map[3]);
        from = picture.data();
        readable = bytes;
    }
    // Four-byte moves: the fourth byte lands on the next pixel, written after.
    // Cells gathered into place have no next pixel they write later: the last
    // pixel of each of their rows moves three bytes.
    auto move4 = [](uint8_t* to, const uint8_t* source) {
        uint32_t v;
        std::memcpy(&v, source, 4);
        std::memcpy(to, &v, 4);
    };
#if LUMORA_AVX2
    // The multiply-add takes the stride as a signed word.
    const bool avx2 = simd::HasAvx2() && sourceStride <= 32767;
#endif
    auto gather = [&](const uint32_t* cell, uint8_t* out, size_t outStride) {
        const int r0 = static_cast<int>(cell[0] >> 16);
        const int c0 = static_cast<int>(cell[0] & 0xFFFF);
        const uint32_t base = cell[1];
        const uint32_t index = cell[2];
        const int rows = std::min(kCellRows, height - r0);
        const int cols = std::min(kCellCols, width - c0);
        const int moves = fromCopy ? cols - 1 : cols;
        if (index == kBlackCell) {
            for (int r = 0; r < rows; ++r, out += outStride) std::memset(out, 0, 3 * cols);
        } else if (base == kLongCell) {
            const uint32_t* m = longs + index;
            for (int r = 0; r < rows; ++r, out += outStride, m += cols)
                for (int c = 0; c < cols; ++c) {
                    const uint32_t v = m[c];
                    if (c < moves && v + size_t{4} <= readable) {
                        move4(out + 3 * c, from + v);
                    } else if (v == black) {
                        std::memset(out + 3 * c, 0, 3);
                    } else {
                        std::memcpy(out + 3 * c, from + v, 3);
                    }
                }
        } else {
            const uint8_t* e = shorts + 2 * static_cast<size_t>(index);
            const uint8_t* corner = from + base;
            auto source = [&](int c) {
                return corner + e[2 * c + 1] * sourceStride + 3 * e[2 * c];
            };
#if LUMORA_AVX2
            if (avx2 && rows == kCellRows && cols == kCellCols) {
                ShortCellAvx2(out, outStride, corner, e, sourceStride);
                return;
            }
#endif
            if (rows == kCellRows && cols == kCellCols) {
                // Whole cells, most of them, with fixed counts the compiler unrolls.
                for (int r = 0; r < kCellRows; ++r, out += outStride, e += 2 * kCellCols) {
                    for (int c = 0; c < kCellCols - 1; ++c) move4(out + 3 * c, source(c));
                    if (fromCopy) {
                        std::memcpy(out + 3 * (kCellCols - 1), source(kCellCols - 1), 3);
                    } else {
                        move4(out + 3 * (kCellCols - 1), source(kCellCols - 1));
                    }
                }
                return;
            }
            for (int r = 0; r < rows; ++r, out += outStride, e += 2 * cols) {
                for (int c = 0; c < moves; ++c) move4(out + 3 * c, source(c));
                if (moves < cols) std::memcpy(out + 3 * moves, source(moves), 3);
            }
        }
    };
    auto at = [&](const uint32_t* cell) {
        return picture.data() + stride * (cell[0] >> 16) +
               3 * static_cast<size_t>(cell[0] & 0xFFFF);
    };
    if (fromCopy) {
        for (const uint32_t* cell = cells; cell < longs; cell += 3) gather(cell, at(cell), stride);
        return;
    }
    for (uint32_t i = 0; i < map[2]; ++i) {
        const uint32_t group = steps[i] & 0xFFFFFF;
        uint8_t* slot = slots + slotBytes * (steps[i] >> 24 & kMaxSlots);
        const uint32_t* first = cells + 3 * static_cast<size_t>(groupStarts[group]);
        const uint32_t* end = cells + 3 * static_cast<size_t>(groupStarts[group + 1]);
        if (steps[i] & kWriteBack) {
            for (const uint32_t* cell = first; cell < end; cell += 3, slot += kCellBytes) {
                const int rows = std::min(kCellRows, height - static_cast<int>(cell[0] >> 16));
                const int cols = std::min(kCellCols, width - static_cast<int>(cell[0] & 0xFFFF));
                uint8_t* out = at(cell);
                for (int r = 0; r < rows; ++r, out += stride) {
                    if (cols == kCellCols) {
                        std::memcpy(out, slot + 3 * kCellCols * r, 3 * kCellCols);
                    } else {
                        std::memcpy(out, slot + 3 * kCellCols * r, 3 * cols);
                    }
                }
            }
        } else {
            for (const uint32_t* cell = first; cell < end; cell += 3, slot += kCellBytes)
                gather(cell, slot, 3 * kCellCols);
        }
    }
}

}  // namespace

void RadialWarp(std::span<uint8_t> picture, int width, int height, WarpMode mode,
                EffectCache& cache) {
    if (!Fits(picture, width, height)) return;
    const auto& map =
        cache.Map(static_cast<int>(mode), width, height, [&](std::vector<uint32_t>& m) {
            std::vector<uint32_t> flat;
            BuildRadialMap(flat, width, height, mode);
            PackMap(flat, width, height, m);
        });
    Gather(picture, width, height, map, cache);
}

void Ellipse(std::span<uint8_t> picture, int width, int height, EffectCache& cache) {
    if (!Fits(picture, width, height)) return;
    const auto& map = cache.Map(kEllipseKind, width, height, [&](std::vector<uint32_t>& m) {
        std::vector<uint32_t> flat;
        BuildEllipseMap(flat, width, height);
        PackMap(flat, width, height, m);
    });
    Gather(picture, width, height, map, cache);
}

}  // namespace lumora::effects
