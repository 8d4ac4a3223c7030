/*
 * Runs numbered parts through run_parts on a shared SearchWorkers and checks how the work is
 * spread and when the call ends. The lambdas capture locals by reference and their results are
 * read right after run_parts returns, so the tests rely on no part still running by then. Helper
 * counts, a throwing part and several threads asking at once vary the conditions.
 */
#include "search/search_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ql {
namespace {

TEST(SearchWorkers, RunsEveryPartOnceAndReturnsWhenAllHave) {
  for (unsigned helpers : {0u, 1u, 3u}) {
    SearchWorkers workers(helpers);
    // The asking thread counts towards the width, so zero helpers still give a width of 1.
    EXPECT_EQ(workers.width(), helpers + 1);
    for (size_t parts : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{100}}) {
      std::vector<std::atomic<int>> runs(parts);
      run_parts(&workers, parts, [&](size_t i) { runs[i].fetch_add(1); });
      for (size_t i = 0; i < parts; ++i) EXPECT_EQ(runs[i].load(), 1) << helpers << " helpers, part " << i;
    }
  }
}

TEST(SearchWorkers, WithoutHelpersEveryPartRunsOnTheAskingThread) {
  SearchWorkers workers(0);
  std::thread::id asking = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  run_parts(&workers, 5, [&](size_t) { elsewhere += std::this_thread::get_id() != asking; });
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST(SearchWorkers, AFailingPartFailsTheRunOnceEveryPartHasEnded) {
  SearchWorkers workers(3);
  std::atomic<int> ended{0};
  auto run = [&] {
    run_parts(&workers, 8, [&](size_t i) {
      ended.fetch_add(1);
      if (i == 3) throw std::runtime_error("a part failed");
    });
  };
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(ended.load(), 8);
}

TEST(SearchWorkers, ManyThreadsAskAtOnce) {
  SearchWorkers workers(3);
  std::atomic<long> sum{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 6; ++t)
    askers.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        std::vector<long> part_sums(5, 0);
        // Plain longs suffice because each part writes only its own slot.
        run_parts(&workers, 5, [&](size_t i) { part_sums[i] = long(i) + 1; });
        for (long s : part_sums) sum += s;
      }
    });
  for (std::thread& t : askers) t.join();
  // Each round adds 1+2+3+4+5 = 15, so 6 threads with 200 rounds each make 18000.
  EXPECT_EQ(sum.load(), 6L * 200 * 15);
}

}  // namespace
}  // namespace ql
