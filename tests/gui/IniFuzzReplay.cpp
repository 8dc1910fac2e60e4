// Runs the fuzz entry over a fixed set of inputs and seeded mutations of them,
// so that the parser's robustness is checked in every build, not only with clang.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Runs the fuzz entry on each seed as it stands and then on 2000 edited copies of it. One
// generator with a fixed start value serves all seeds, so adding a seed or an extra rng() call
// changes the inputs that follow it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The third seed gives its length, 15, because it holds zero bytes: built from the bare literal,
// the string would end after "[s]".
const std::vector<std::string> kSeeds = {
    "[Detect]\r\nMotionDetect = 1 # on\r\nVideoPath=D:\\[old]\\clips\r\n",
    "[]\n=\n[\n]\n][\n[a]b]\nk= \t\nk=v\t#c //d\n",
    std::string("\xEF\xBB\xBF[s]\0k=\0v\n\r\r\n", 15),
    "x]y[\nk=v\n[z\n",
};

TEST(IniFuzzReplay, SeedsAndMutationsParse) {
    std::mt19937 rng(12345);
    for (const auto& seed : kSeeds) {
        EXPECT_EQ(
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()),
            0);
        for (int round = 0; round < 2000; ++round) {
            std::string input = seed;
            const int edits = 1 + static_cast<int>(rng() % 8);
            for (int e = 0; e < edits; ++e) {
                const char alphabet[] =
                    "[]=#/ \t\r\n\0\xff\x80"
                    "a";
                // The last byte of the array, its closing zero, is left out, while the zero
                // written inside the literal can be drawn.
                const char c = alphabet[rng() % (sizeof alphabet - 1)];
                // The position may equal the size, which appends on insert; erase and overwrite
                // skip that case.
                const std::size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
                switch (rng() % 3) {
                    case 0:
                        input.insert(input.begin() + at, c);
                        break;
                    case 1:
                        if (at < input.size()) input.erase(at, 1);
                        break;
                    default:
                        if (at < input.size()) input[at] = c;
                        break;
                }
            }
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()),
                                   input.size());
        }
    }
}

}  // namespace
