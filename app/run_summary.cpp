// Counts of the files a run handled, by what became of them (see run_summary.h).
#include "app/run_summary.h"

#include "console/console_output.h"

namespace {

// One slot per category: NotOpened is the last enumerator, so its value plus one gives five slots,
// indexed 0 to 4.
constexpr int32_t kCategoryCount = (int32_t)FileCategory::NotOpened + 1;
// Zero at start and only ever added to, so each count is the number of CountFile calls with that
// category.
int64_t fileCounts[kCategoryCount] = {};

}  // namespace

void CountFile(FileCategory category) { fileCounts[(int32_t)category] += 1; }

int64_t FilesCounted(FileCategory category) { return fileCounts[(int32_t)category]; }

void PrintRunSummary() {
    int64_t total = 0;
    // The total is the sum of every slot, which keeps the first number equal to the five that
    // follow.
    for (int64_t count : fileCounts) total += count;
    // Each count is cast to long long to match %lld wherever int64_t is a different type.
    OutPrint("%lld files: %lld indexed, %lld up to date, %lld need no index, %lld without index, "
             "%lld not opened\n",
             (long long)total, (long long)fileCounts[(int32_t)FileCategory::Indexed],
             (long long)fileCounts[(int32_t)FileCategory::UpToDate],
             (long long)fileCounts[(int32_t)FileCategory::NoIndexNeeded],
             (long long)fileCounts[(int32_t)FileCategory::WithoutIndex],
             (long long)fileCounts[(int32_t)FileCategory::NotOpened]);
}
