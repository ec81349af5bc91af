// The C++ tests' one way to check: a failed condition prints its place and is counted, and
// run_groups() runs the groups of a test program (all, or the one named on the command line,
// so that ctest lists each group) and turns the count into the exit status.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <source_location>
#include <utility>

namespace velmora::test {

struct Tally {
    int checks = 0;
    int failures = 0;
};

inline Tally& tally() {
    static Tally counts;
    return counts;
}

inline void check(bool ok, const char* what, const char* file, int line) {
    ++tally().checks;
    if (!ok) {
        ++tally().failures;
        std::printf("FAILED %s:%d: %s\n", file, line, what);
    }
}

// For conditions whose text would not read well (or holds braces a macro cannot take).
inline void check_that(bool ok, const char* what,
                       std::source_location where = std::source_location::current()) {
    check(ok, what, where.file_name(), static_cast<int>(where.line()));
}

using Group = std::pair<const char*, void (*)()>;

inline int run_groups(int argc, char** argv, std::initializer_list<Group> groups) {
    bool ran = false;
    for (const auto& [name, run] : groups) {
        if (argc > 1 && std::strcmp(name, argv[1]) != 0) continue;
        run();
        ran = true;
    }
    if (!ran) {
        std::printf("no group named %s\n", argv[1]);
        return 2;
    }
    std::printf("%d checks, %d failed\n", tally().checks, tally().failures);
    return tally().failures == 0 ? 0 : 1;
}

}  // namespace velmora::test

// CHECK(condition) reports the condition's own text.
#define CHECK(cond) ::velmora::test::check(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
#define CHECK_NEAR(a, b, tol) \
    ::velmora::test::check(std::fabs((a) - (b)) <= (tol), #a " ~ " #b, __FILE__, __LINE__)
