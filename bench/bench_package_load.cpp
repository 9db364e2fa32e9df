// Loading the embedded package into an image: throughput, and that the time grows linearly
// with the text (records in ascending order append to the last region).
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "platform/resources.h"

#include <benchmark/benchmark.h>
#include <string>
#include <string_view>

namespace {

std::string_view packageText() {
    const fwup::Bytes raw = *fwup::productResources().data("IMAGE", 402);
    return {reinterpret_cast<const char*>(raw.data()), raw.size()};
}

// The first `percent` of the package, cut after a whole record.
std::string_view packagePrefix(int percent) {
    const std::string_view text = packageText();
    if (percent >= 100) return text;
    const std::size_t lineEnd = text.find('\n', text.size() * percent / 100);
    return text.substr(0, lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
}

void loadPackage(benchmark::State& state) {
    const std::string_view text = packagePrefix(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto image = fwup::FirmwareImage::create();
        std::string message;
        if (fwup::parseSRecords(*image, text.data(), text.size(), message) != 0) {
            state.SkipWithError(message.c_str());
            break;
        }
        benchmark::DoNotOptimize(image->regionCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

} // namespace

BENCHMARK(loadPackage)
    ->Name("LoadPackage/percent")
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
