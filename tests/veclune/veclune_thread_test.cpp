// Array states used on several threads at once share only the registry behind isArr.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "veclune.h"

namespace pralix::test {
namespace {

namespace vl = pralix::veclune;

TEST(Veclune_Threads, StatesOnSeparateThreadsKeepTheRegistryConsistent) {
    // Each worker owns its state and reports through its own flag; a failed check in one round
    // keeps the flag false for the rest.
    auto work = [](bool* ok) {
        vl::ArrState* state = vl::newArrState(std::malloc, std::realloc, std::free);
        for (int round = 0; round < 200; ++round) {
            vl::_newArrChain(state);
            vl::Matr a = vl::_newMatrAlign(state, &vl::uint8TypeDescriptor, 4, 4, 0);
            vl::Matr b = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, 2, 2, 0);
            vl::_keepArr(state, b);
            *ok = *ok && vl::isArr(a) && vl::isArr(b);
            // Only b went through _keepArr, so only b is checked after this call.
            vl::_deleteUnkept(state, 1);
            *ok = *ok && vl::isArr(b);
            vl::_delArr(state, b);
        }
        vl::delArrState(state, 0);
    };
    // Separate bool objects let the threads write without a lock; std::vector<bool> could pack
    // them into one shared word.
    bool ok[4] = {true, true, true, true};
    std::vector<std::thread> threads;
    for (bool& flag : ok) threads.emplace_back(work, &flag);
    // Joining first makes the flags' final values visible here.
    for (std::thread& t : threads) t.join();
    for (bool flag : ok) EXPECT_TRUE(flag);
}

}  // namespace
}  // namespace pralix::test
