// Linked into the programs of a coverage build only. The tests run them
// under address-space and file-size limits, which the test runner sets as
// soft limits; libgcov writes the coverage counts as the program exits and
// does not check its own allocations, so a run that ended for want of
// memory would then crash in libgcov. Destructors of a higher priority
// number run earlier: this one lifts the limits just before libgcov's own
// (priority 100) writes the counts.
#include <sys/resource.h>

#include <initializer_list>

namespace {

[[gnu::destructor(101)]] void lift_limits_for_the_coverage_counts() {
  for (const int resource : {RLIMIT_AS, RLIMIT_FSIZE}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0) continue;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(resource, &limit);
  }
}

}  // namespace
