/*
 * Runs every registered benchmark, with the library's own flags taken out of the arguments first.
 * With console output, whether by default or asked for as console, it prints through
 * FactorReporter. FactorReporter moves each real-time-factor counter out of the counter columns
 * into the run's label as a plain four-digit number. Any other format runs with the library's
 * reporter, and counters print unchanged.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace
{

bool isRealTimeFactor (const std::string& name)
{
    // Matches a counter named exactly rtf or one starting with rtf_. rfind from position 0 tests
    // only the prefix, so rtf_network matches and my_rtf does not.
    return name == "rtf" || name.rfind ("rtf_", 0) == 0;
}

/** The console output, with the real-time factors as plain numbers: the stock reporter
    gives a small number an SI prefix, and an inverted rate the unit seconds. */
class FactorReporter : public benchmark::ConsoleReporter
{
public:
    using ConsoleReporter::ConsoleReporter;

protected:
    void PrintRunData (const Run& run) override
    {
        // A coefficient of variation is a percentage already.
        if (run.run_type == Run::RT_Aggregate && run.aggregate_unit == benchmark::kPercentage)
            return ConsoleReporter::PrintRunData (run);

        Run shown = run;
        std::string factors;

        // Erases while iterating: erase returns the next element, so the iterator only advances
        // past counters that stay.
        for (auto counter = shown.counters.begin(); counter != shown.counters.end();)
        {
            if (! isRealTimeFactor (counter->first))
            {
                ++counter;
                continue;
            }

            char text[64];
            // %.4g keeps four significant digits, so a factor of 0.0123456 prints as rtf=0.01235
            // instead of with a prefix or a seconds unit.
            std::snprintf (text, sizeof (text), "%s=%.4g", counter->first.c_str(), counter->second.value);
            factors += (factors.empty() ? "" : " ") + std::string (text);
            counter = shown.counters.erase (counter);
        }

        // Factors go first in the label, separated by a space from any label the benchmark set.
        if (! factors.empty())
            shown.report_label = shown.report_label.empty() ? factors : factors + " " + shown.report_label;

        ConsoleReporter::PrintRunData (shown);
    }
};

bool hasFlag (int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], flag) == 0)
            return true;
    return false;
}

bool asksForAnotherFormat (int argc, char** argv)
{
    constexpr const char* prefix = "--benchmark_format=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], prefix, std::strlen (prefix)) == 0 && std::strcmp (argv[i] + std::strlen (prefix), "console") != 0)
            return true;
    return false;
}

} // namespace

int main (int argc, char** argv)
{
    // Read before Initialize, which takes the benchmark flags out of argv.
    const bool otherFormat = asksForAnotherFormat (argc, argv);
    const bool tabular = hasFlag (argc, argv, "--benchmark_counters_tabular=true")
                      || hasFlag (argc, argv, "--benchmark_counters_tabular");

    benchmark::Initialize (&argc, argv);
    // Arguments still left after Initialize are unknown flags, and the program exits with 1
    // instead of running.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    if (otherFormat)
    {
        benchmark::RunSpecifiedBenchmarks();
    }
    else
    {
        int options = benchmark::ConsoleReporter::OO_None;
        // Colour is used only when stdout is a terminal, so output redirected to a file gets no
        // escape codes.
        if (isatty (STDOUT_FILENO))
            options |= benchmark::ConsoleReporter::OO_Color;
        if (tabular)
            options |= benchmark::ConsoleReporter::OO_Tabular;

        FactorReporter reporter ((benchmark::ConsoleReporter::OutputOptions) options);
        benchmark::RunSpecifiedBenchmarks (&reporter);
    }

    benchmark::Shutdown();
    return 0;
}
