// The console report, and the median of every benchmark's "ns_per_frame"
// over its repetitions, for the tables printed at the end of a run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const auto it = r.counters.find("ns_per_frame");
            if (it != r.counters.end()) m_samples[r.run_name.str()].push_back(it->second.value);
        }
    }

    // NaN for a benchmark that did not run.
    double median(const std::string& name) const
    {
        const auto it = m_samples.find(name);
        if (it == m_samples.end() || it->second.empty()) return NAN;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }

    // The least disturbed repetition: on a shared machine other work only
    // ever adds time.
    double minimum(const std::string& name) const
    {
        const auto it = m_samples.find(name);
        if (it == m_samples.end() || it->second.empty()) return NAN;
        return *std::min_element(it->second.begin(), it->second.end());
    }

protected:
    std::map<std::string, std::vector<double>> m_samples;
};

// A benchmark binary's main: the console report, then the reporter's table.
template <class Reporter>
int RunWithTable(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printTable();
    benchmark::Shutdown();
    return 0;
}
