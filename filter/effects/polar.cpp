#include "effects/polar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effects/raster.h"

namespace lumora::effects {

namespace {

// A source map is first built flat: for every pixel in memory order, the byte
// offset of its source in the picture; offset `bytes` (the picture's size) is
// the black source.
constexpr int kEllipseKind = 4;

// The kept map is packed for the gather, in cells of kCell x kCell pixels. A
// cell is black, short (two bytes a pixel: column and row from the corner of the
// cell's sources; half the map, which is read once per frame, to stream) or long
// (four-byte offsets): a cell whose sources span more than 256 rows or columns,
// or that is partly black, stays long.
//
// Where each band of kBandRows rows reads from few other bands (punch, pinch,
// ellipse), the bands are gathered straight from the picture into a few
// band-sized slots, in an order that keeps them few, and a slot is written back
// once no later band reads the rows it replaces; a band's cells go by blocks of
// kBlockCols columns. Otherwise (twirl, cylinder) the picture is copied first and
// the cells are gathered from the copy into place ring by ring around the centre:
// these warps keep (or map to rows) the distance from the centre, so the sources
// of one ring stay in cache while it is gathered.
//
//   words 0 ... 3      cell count n, long entry count, step count s, slot count
//                      (0: gather from a copy)
//   then s words       steps: band | slot << 24 gathers the band's cells, the
//                      next ones, into the slot; | kWriteBack writes it back
//   then 3n words      per cell: row << 16 | column of its corner, base
//                      (kLongCell for a long cell) and index (kBlackCell for a
//                      black one) into its kind's entries
//   then               the long entries, then the short ones (bytes, 2 a pixel)
constexpr int kBandRows = 16;
constexpr int kBlockCols = 64;
constexpr int kCell = 8;
constexpr int kRingWidth = 16;
constexpr int kMaxSlots = 8;
constexpr int kHeaderWords = 4;
constexpr uint32_t kWriteBack = 1u << 31;
constexpr uint32_t kLongCell = 0xFFFFFFFFu;
constexpr uint32_t kBlackCell = 0xFFFFFFFFu;

int Bands(int height) {
    return (height + kBandRows - 1) / kBandRows;
}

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

// The steps that gather every band into a slot and write the slots back, in the
// band order that holds the fewest slots at once; empty if that is above kMaxSlots.
std::vector<uint32_t> PlanSlots(const std::vector<uint32_t>& flat, int width, int height,
                                int& slots) {
    const size_t stride = Stride(width);
    const auto black = static_cast<uint32_t>(PictureBytes(width, height));
    const int bands = Bands(height);
    // The bands each band reads from.
    std::vector<int> lo(bands, bands), hi(bands, -1);
    for (int r = 0; r < height; ++r) {
        const int band = r / kBandRows;
        for (int c = 0; c < width; ++c) {
            const uint32_t v = flat[static_cast<size_t>(r) * width + c];
            if (v == black) continue;
            const int from = static_cast<int>(v / stride) / kBandRows;
            lo[band] = std::min(lo[band], from);
            hi[band] = std::max(hi[band], from);
        }
    }
    // Top down, from both edges inwards, from the middle outwards.
    std::vector<std::vector<int>> orders(3);
    for (int i = 0; i < bands; ++i) orders[0].push_back(i);
    for (int i = 0, j = bands - 1; i <= j; ++i, --j) {
        orders[1].push_back(i);
        if (i != j) orders[1].push_back(j);
    }
    orders[2].assign(orders[1].rbegin(), orders[1].rend());

    std::vector<uint32_t> best;
    slots = kMaxSlots + 1;
    for (const auto& order : orders) {
        std::vector<int> position(bands);
        for (int k = 0; k < bands; ++k) position[order[k]] = k;
        // A band is written back after the last step that reads it, and its own.
        std::vector<int> writeBackAfter(position);
        for (int b = 0; b < bands; ++b)
            for (int from = lo[b]; from <= hi[b]; ++from)
                writeBackAfter[from] = std::max(writeBackAfter[from], position[b]);
        std::vector<std::vector<int>> due(bands);
        for (int b = 0; b < bands; ++b) due[writeBackAfter[b]].push_back(b);
        std::vector<uint32_t> steps;
        std::vector<int> slotOf(bands, -1);
        std::vector<int> free;
        int used = 0;
        for (int k = 0; k < bands && used <= kMaxSlots; ++k) {
            int slot;
            if (free.empty()) {
                slot = used++;
            } else {
                slot = free.back();
                free.pop_back();
            }
            slotOf[order[k]] = slot;
            steps.push_back(static_cast<uint32_t>(order[k]) | static_cast<uint32_t>(slot) << 24);
            for (int b : due[k]) {
                steps.push_back(kWriteBack | static_cast<uint32_t>(b) |
                                static_cast<uint32_t>(slotOf[b]) << 24);
                free.push_back(slotOf[b]);
            }
        }
        if (used < slots) {
            slots = used;
            best = std::move(steps);
        }
    }
    if (slots > kMaxSlots) {
        slots = 0;
        best.clear();
    }
    return best;
}

// Corners of the cells, ring by ring outwards and round each ring by angle.
std::vector<std::pair<int, int>> CellsByRing(int width, int height) {
    struct Cell {
        int ring;
        double angle;
        int row, col;
    };
    std::vector<Cell> cells;
    const int cx = width / 2;
    const int cy = height / 2;
    for (int r = 0; r < height; r += kCell)
        for (int c = 0; c < width; c += kCell) {
            const double dy = r + kCell / 2.0 - cy;
            const double dx = c + kCell / 2.0 - cx;
            cells.push_back({static_cast<int>(std::sqrt(dx * dx + dy * dy)) / kRingWidth,
                             std::atan2(dy, dx), r, c});
        }
    std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        return a.ring != b.ring ? a.ring < b.ring : a.angle < b.angle;
    });
    std::vector<std::pair<int, int>> corners;
    corners.reserve(cells.size());
    for (const Cell& cell : cells) corners.emplace_back(cell.row, cell.col);
    return corners;
}

// Packs a flat map (see above) for the gather.
void PackMap(const std::vector<uint32_t>& flat, int width, int height,
             std::vector<uint32_t>& packed) {
    const size_t stride = Stride(width);
    const size_t bytes = PictureBytes(width, height);
    const auto black = static_cast<uint32_t>(bytes);
    int slots = 0;
    const std::vector<uint32_t> steps = PlanSlots(flat, width, height, slots);
    std::vector<std::pair<int, int>> corners;
    if (slots == 0) {
        corners = CellsByRing(width, height);
    } else {
        for (uint32_t step : steps) {
            if (step & kWriteBack) continue;
            const int top = static_cast<int>(step & 0xFFFFFF) * kBandRows;
            const int bottom = std::min(height, top + kBandRows);
            for (int bc = 0; bc < width; bc += kBlockCols)
                for (int r = top; r < bottom; r += kCell)
                    for (int c = bc; c < std::min(width, bc + kBlockCols); c += kCell)
                        corners.emplace_back(r, c);
        }
    }
    // Four-byte reads must stay inside what the gather reads from: a copy carries
    // four zero bytes after the picture, the picture itself does not.
    const size_t readable = slots == 0 ? bytes + 4 : bytes;
    std::vector<uint32_t> cells;
    std::vector<uint32_t> longs;
    std::vector<uint8_t> shorts;
    for (auto [r0, c0] : corners) {
        const int rows = std::min(kCell, height - r0);
        const int cols = std::min(kCell, width - c0);
        auto at = [&](int r, int c) { return flat[static_cast<size_t>(r0 + r) * width + c0 + c]; };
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
    }
    packed.resize(kHeaderWords + steps.size() + cells.size() + longs.size() +
                  (shorts.size() + 3) / 4);
    packed[0] = static_cast<uint32_t>(cells.size() / 3);
    packed[1] = static_cast<uint32_t>(longs.size());
    packed[2] = static_cast<uint32_t>(steps.size());
    packed[3] = static_cast<uint32_t>(slots);
    auto to = std::copy(steps.begin(), steps.end(), packed.begin() + kHeaderWords);
    to = std::copy(cells.begin(), cells.end(), to);
    to = std::copy(longs.begin(), longs.end(), to);
    std::memcpy(&*to, shorts.data(), shorts.size());
}

// picture[pixel] = original picture[source of pixel] for every pixel; padding is
// left alone.
void Gather(std::span<uint8_t> picture, int width, int height, const std::vector<uint32_t>& map,
            EffectCache& cache) {
    const size_t stride = Stride(width);
    const size_t bytes = PictureBytes(width, height);
    const auto black = static_cast<uint32_t>(bytes);
    const uint32_t* steps = map.data() + kHeaderWords;
    const uint32_t* cell = steps + map[2];
    const uint32_t* longs = cell + 3 * static_cast<size_t>(map[0]);
    const auto* shorts = reinterpret_cast<const uint8_t*>(longs + map[1]);
    const uint32_t slotCount = map[3];
    const size_t slotBytes = stride * kBandRows;
    const uint8_t* from;
    size_t readable;
    uint8_t* slots = nullptr;
    if (slotCount == 0) {
        uint8_t* copy = cache.Scratch(0, bytes + 4);
        std::memcpy(copy, picture.data(), bytes);
        std::memset(copy + bytes, 0, 4);
        from = copy;
        readable = bytes + 4;
    } else {
        slots = cache.Scratch(0, slotBytes * slotCount);
        from = picture.data();
        readable = bytes;
    }
    // Four-byte moves: the fourth byte lands on the next pixel, which the same
    // cell or, when cells go left to right, the next one writes. Otherwise the
    // last pixel of a cell row moves its three bytes only.
    auto move4 = [](uint8_t* to, const uint8_t* source) {
        uint32_t v;
        std::memcpy(&v, source, 4);
        std::memcpy(to, &v, 4);
    };
    // Gathers the next cell into `into`, which holds picture row `top`.
    auto gatherCell = [&](uint8_t* into, int top, bool leftToRight) {
        const int r0 = static_cast<int>(cell[0] >> 16);
        const int c0 = static_cast<int>(cell[0] & 0xFFFF);
        const uint32_t base = cell[1];
        const uint32_t index = cell[2];
        cell += 3;
        const int rows = std::min(kCell, height - r0);
        const int cols = std::min(kCell, width - c0);
        const int moves = leftToRight && c0 + cols < width ? cols : cols - 1;
        uint8_t* out = into + stride * (r0 - top) + 3 * static_cast<size_t>(c0);
        if (index == kBlackCell) {
            for (int r = 0; r < rows; ++r, out += stride) std::memset(out, 0, 3 * cols);
        } else if (base == kLongCell) {
            const uint32_t* m = longs + index;
            for (int r = 0; r < rows; ++r, out += stride, m += cols)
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
            auto source = [&](int c) { return corner + e[2 * c + 1] * stride + 3 * e[2 * c]; };
            for (int r = 0; r < rows; ++r, out += stride, e += 2 * cols) {
                for (int c = 0; c < moves; ++c) move4(out + 3 * c, source(c));
                if (moves < cols) std::memcpy(out + 3 * moves, source(moves), 3);
            }
        }
    };
    if (slotCount == 0) {
        for (uint32_t i = 0; i < map[0]; ++i) gatherCell(picture.data(), 0, false);
        return;
    }
    const size_t cellsAcross = (static_cast<size_t>(width) + kCell - 1) / kCell;
    for (uint32_t i = 0; i < map[2]; ++i) {
        const int top = static_cast<int>(steps[i] & 0xFFFFFF) * kBandRows;
        const int rows = std::min(kBandRows, height - top);
        uint8_t* slot = slots + slotBytes * (steps[i] >> 24 & 0x7F);
        if (steps[i] & kWriteBack) {
            for (int r = 0; r < rows; ++r)
                std::memcpy(picture.data() + stride * (top + r), slot + stride * r, 3 * width);
            continue;
        }
        const size_t count = cellsAcross * ((rows + kCell - 1) / kCell);
        for (size_t k = 0; k < count; ++k) gatherCell(slot, top, true);
    }
}

}  // namespace

void RadialWarp(std::span<uint8_t> picture, int width, int height, WarpMode mode,
                EffectCache& cache) {
    if (!Fits(picture, width, height)) return;
    const auto& map =
        cache.Map(static_cast<int>(mode), width, height,
                  [&](std::vector<uint32_t>& m) {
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
