// The main function of every test executable. A folder's test files share one executable; CTest
// runs each file's tests in a process of their own with
//
//   <executable> --zanfo_test_file=<name>_test.cpp [GoogleTest flags...]
//
// which keeps the tests whose definition stands in a source file of that name (and, where
// --gtest_filter is given too, match it). A file name with no test in the executable fails the
// run, so a renamed or misspelt file cannot pass by running nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kFileFlag = "--zanfo_test_file=";

std::string_view BaseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// GoogleTest's glob: '*' any run of characters, '?' any one character.
bool GlobMatches(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool AnyMatches(std::string_view patterns, std::string_view name) {
    while (!patterns.empty()) {
        const auto colon = patterns.find(':');
        if (GlobMatches(patterns.substr(0, colon), name)) return true;
        if (colon == std::string_view::npos) break;
        patterns.remove_prefix(colon + 1);
    }
    return false;
}

// The filter's meaning: positive patterns, then optionally '-' and negative ones.
bool FilterMatches(std::string_view filter, std::string_view name) {
    const auto dash = filter.find('-');
    const auto positive = filter.substr(0, dash);
    if (!positive.empty() && !AnyMatches(positive, name)) return false;
    return dash == std::string_view::npos || !AnyMatches(filter.substr(dash + 1), name);
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, kFileFlag.size()) == kFileFlag) {
            file = arg.substr(kFileFlag.size());
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    ::testing::InitGoogleMock(&count, args.data());
    if (file.empty()) return RUN_ALL_TESTS();

    const std::string given = GTEST_FLAG_GET(filter);
    std::string selected;
    int in_file = 0;
    const auto& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const auto& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const auto& info = *suite.GetTestInfo(t);
            if (BaseName(info.file()) != file) continue;
            ++in_file;
            const std::string name = std::string(info.test_suite_name()) + "." + info.name();
            if (!FilterMatches(given, name)) continue;
            if (!selected.empty()) selected += ':';
            selected += name;
        }
    }
    if (in_file == 0) {
        std::fprintf(stderr, "%s: no test defined in %s\n", argv[0], file.c_str());
        return 1;
    }
    // Nothing selected: a filter that cannot match, so the run reports no test as GoogleTest does.
    GTEST_FLAG_SET(filter, selected.empty() ? std::string("-*") : selected);
    return RUN_ALL_TESTS();
}
