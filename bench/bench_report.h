// The benchmarks' reporter: the console's own report, then the program's comparisons
// (ours against a peer's, or against a goal) from each benchmark's time.
#pragma once
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

// A benchmark's time per iteration, by name ("BM_Name", or "BM_Name/arg" for one of its
// arguments): the median when it ran repeatedly, else its one run.
using BenchTimes = std::map<std::string, double>;

// Single-thread work on a machine that may be busy compares processor time; work spread
// over threads, or waiting on the system, compares wall time.
inline bool bench_cpu_time(const std::string&) { return false; }
inline bool bench_wall_time(const std::string&) { return true; }

class RatioReporter : public benchmark::ConsoleReporter {
   public:
    // by_wall: which benchmarks are timed by the wall clock; compare: called once every
    // benchmark has run, with all their times.
    RatioReporter(std::function<bool(const std::string&)> by_wall, std::function<void(BenchTimes&)> compare)
        : by_wall_(std::move(by_wall)), compare_(std::move(compare)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            const double t = by_wall_(name) ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians_[name] = t;
            else if (r.run_type == Run::RT_Iteration)
                times_[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (auto& [name, t] : medians_) times_[name] = t;
        compare_(times_);
    }

   private:
    std::function<bool(const std::string&)> by_wall_;
    std::function<void(BenchTimes&)> compare_;
    BenchTimes times_, medians_;
};
