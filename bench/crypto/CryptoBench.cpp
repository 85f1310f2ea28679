// SHA-256 throughput and PBKDF2-HMAC-SHA-256 cost, ours beside OpenSSL's in the same run.
// After Google Benchmark's table the program prints, last, our time divided by OpenSSL's:
//   sha256_time_ratio_vs_openssl   over a 64 KiB message (bulk throughput)
//   pbkdf2_time_ratio_vs_openssl   the worse of 4096 and 100000 iterations, 32 bytes out
// Each figure uses the median CPU time of the repetitions.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "crypto/Pbkdf2.h"
#include "crypto/Sha256.h"

namespace {

// What the agent derives from: a 32-character MD5 hex password and a 16-byte salt.
const std::string kPassword = "0123456789abcdef0123456789abcdef";
const std::string kSalt = "\x8a\x1f\x00\x93\x5c\x2e\x77\x01\xfe\x10\x42\x9b\x33\xd0\x6a\xc4";

std::string message(std::size_t length)
{
    std::string s(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        s[i] = char(i * 131 + 7);
    return s;
}

void Sha256_Ours(benchmark::State& state)
{
    const std::string data = message(std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::sha256(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Sha256_OpenSsl(benchmark::State& state)
{
    const std::string data = message(std::size_t(state.range(0)));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Pbkdf2_Ours(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            crypto::pbkdf2HmacSha256(kPassword, kSalt, int(state.range(0)), 32));
}

void Pbkdf2_OpenSsl(benchmark::State& state)
{
    unsigned char out[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(kPassword.data(), int(kPassword.size()),
                          reinterpret_cast<const unsigned char*>(kSalt.data()), int(kSalt.size()),
                          int(state.range(0)), EVP_sha256(), sizeof out, out);
        benchmark::DoNotOptimize(out);
    }
}

constexpr int kRepetitions = 5;

BENCHMARK(Sha256_Ours)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(65536)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(Sha256_OpenSsl)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(65536)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(Pbkdf2_Ours)
    ->Arg(4096)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(Pbkdf2_OpenSsl)
    ->Arg(4096)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();

// Prints the usual table and keeps each benchmark's median for the figures.
class MedianCollector : public benchmark::ConsoleReporter {
public:
    MedianCollector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Our median over OpenSSL's, or a negative value when either benchmark did not run.
    double ratio(const std::string& ours, const std::string& theirs, const std::string& args) const
    {
        const auto a = m_medians.find(ours + "/" + args);
        const auto b = m_medians.find(theirs + "/" + args);
        if (a == m_medians.end() || b == m_medians.end() || b->second <= 0)
            return -1;
        return a->second / b->second;
    }

private:
    std::map<std::string, double> m_medians;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double sha = reporter.ratio("Sha256_Ours", "Sha256_OpenSsl", "65536");
    const double pbkdf2 = std::max(reporter.ratio("Pbkdf2_Ours", "Pbkdf2_OpenSsl", "4096"),
                                   reporter.ratio("Pbkdf2_Ours", "Pbkdf2_OpenSsl", "100000"));
    std::fflush(stdout);
    std::printf("sha256_time_ratio_vs_openssl: %.3f\n", sha);
    std::printf("pbkdf2_time_ratio_vs_openssl: %.3f\n", pbkdf2);
    return 0;
}
